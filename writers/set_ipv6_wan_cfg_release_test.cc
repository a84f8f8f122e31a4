#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "module/handlers.h"
#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;
using fake::ifInet6Line;

constexpr char kKill[] = "killall dhcp6c";

// Global address number |i| of eth1 in table text and in the form of its removal command.
std::string globalText(int i) {
  char text[33];
  unsigned n = static_cast<unsigned>(i) & 0xffffffu;
  snprintf(text, sizeof text, "20010db8%08x0000000000%06x", 0xa000u + n % 7, n);
  return text;
}
std::string removalOf(const std::string &text) {
  std::string colon;
  for (size_t i = 0; i < 32; i += 4) colon += (i ? ":" : "") + text.substr(i, 4);
  return "ifconfig eth1 del " + colon + "/64";
}

class ReleaseTest : public tp::PlatformTest {
 protected:
  // An ifconfig that records its call and takes the address off |table| as the kernel does.
  void installRemovingIfconfig(const std::string &table) {
    std::string script = root() + "/bin/ifconfig";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "#!/bin/sh\n"
            "echo \"ifconfig $*\" >> '%s/commands.log'\n"
            "hex=$(echo \"${3%%/*}\" | tr -d :)\n"
            "grep -v \"^$hex .* $1\\$\" '%s' > '%s.new'\n"
            "cat '%s.new' > '%s'\n",
            root().c_str(), table.c_str(), table.c_str(), table.c_str(), table.c_str());
    fclose(f);
    chmod(script.c_str(), 0755);
  }
  // |count| global addresses of eth1 (not in address order) between a link-local one and an
  // address of br0; returns the removal commands they call for, in table order.
  std::vector<std::string> writeManyGlobals(int count) {
    std::string table = ifInet6Line("fe800000000000000211223344556677", "40", "eth1");
    std::vector<std::string> removals;
    for (int i = 0; i < count; ++i) {
      table += ifInet6Line(globalText(i), "40", "eth1");
      removals.push_back(removalOf(globalText(i)));
    }
    writeIfInet6(table + ifInet6Line("20010db8000100000000000000000001", "40", "br0"));
    return removals;
  }
  void checkEachRemovedOnceThenStop(const std::vector<std::string> &removals) {
    std::vector<std::string> seen = commands();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), kKill);
    seen.pop_back();
    std::multiset<std::string> counted(seen.begin(), seen.end());
    int missing = 0;
    for (const std::string &removal : removals) {
      size_t times = counted.count(removal);
      if (times == 0) ++missing;
      EXPECT_LE(times, 1u) << removal << " ran " << times << " times";
    }
    EXPECT_EQ(missing, 0) << "addresses never removed, of " << removals.size();
    EXPECT_EQ(seen.size(), removals.size());
  }
};

TEST_F(ReleaseTest, RemovesEveryGlobalAddressOfEth1ThenStopsTheClient) {
  struct Case {
    const char *name;
    std::string table;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {"empty table", "", {kKill}},
      {"only a link-local address",
       ifInet6Line("fe800000000000000211223344556677", "40", "eth1"),
       {kKill}},
      {"two globals in table order, link-local and other interfaces passed over",
       ifInet6Line("fe800000000000000211223344556677", "40", "eth1") +
           ifInet6Line("20010db8000000000000000000000001", "40", "eth1") +
           ifInet6Line("20010db8000000000000000000000002", "40", "eth10") +
           ifInet6Line("20010db8000000000000000000000003", "40", "br0") +
           ifInet6Line("20010db8000000000000000000000004", "40", "ppp0") +
           ifInet6Line("20010db8000100000000000000000005", "80", "eth1"),
       {"ifconfig eth1 del 2001:0db8:0000:0000:0000:0000:0000:0001/64",
        "ifconfig eth1 del 2001:0db8:0001:0000:0000:0000:0000:0005/128", kKill}},
      {"fe81 is not link-local",
       ifInet6Line("fe810000000000000000000000000001", "40", "eth1"),
       {"ifconfig eth1 del fe81:0000:0000:0000:0000:0000:0000:0001/64", kKill}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_IPV6_LINK_TYPE, 1);  // a PPP link does not make it look at ppp0
    writeIfInet6(c.table);
    tp::CallResult r = call(setIPv6WanCfgRelease);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(commands(), c.commands);
    EXPECT_EQ(shellCommands(), c.commands) << "the whole command texts, no redirection";
    EXPECT_EQ(host().events, std::vector<std::string>{"setReply 0"}) << "no init script";
    ASSERT_EQ(host().setReplies.size(), 1u);
    EXPECT_EQ(host().setReplies[0].conn, conn());
    EXPECT_EQ(host().setReplies[0].route, route());
    EXPECT_EQ(host().setReplies[0].reserv, "reserv");
    EXPECT_TRUE(tp::storeCalls().empty());
    EXPECT_TRUE(host().varsRead.empty());
  }
}

TEST_F(ReleaseTest, NamesEachAddressWithThePrefixLengthTheTableGives) {
  // The kernel removes an address only when the command names its own length: a fixed /48
  // named as /64 stays on the WAN (SIOCDIFADDR: Cannot assign requested address).
  struct Case {
    const char *lengthHex;
    const char *command;
  };
  const Case cases[] = {
      {"30", "ifconfig eth1 del 2001:0db8:0048:0000:0000:0000:0000:0005/48"},
      {"38", "ifconfig eth1 del 2001:0db8:0048:0000:0000:0000:0000:0005/56"},
      {"40", "ifconfig eth1 del 2001:0db8:0048:0000:0000:0000:0000:0005/64"},
      {"80", "ifconfig eth1 del 2001:0db8:0048:0000:0000:0000:0000:0005/128"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lengthHex);
    reset();
    writeIfInet6(ifInet6Line("fe800000000000000211223344556677", "40", "eth1") +
                 ifInet6Line("20010db8004800000000000000000005", c.lengthHex, "eth1"));
    call(setIPv6WanCfgRelease);
    EXPECT_EQ(shellCommands(), (std::vector<std::string>{c.command, kKill}));
  }
}

TEST_F(ReleaseTest, MoreAddressesThanOnePassHoldsAreEachRemovedOnceFromATableThatStays) {
  // The recording ifconfig leaves the table as it is: a pass that found more addresses than
  // it holds must not start again from the same ones, nor loop.
  std::vector<std::string> removals = writeManyGlobals(150);
  tp::CallResult r = call(setIPv6WanCfgRelease);
  EXPECT_EQ(r.result, 0);
  checkEachRemovedOnceThenStop(removals);
  EXPECT_EQ(host().events, std::vector<std::string>{"setReply 0"});
}

TEST_F(ReleaseTest, AFullPassRemovesInTableOrder) {
  // More addresses than a pass holds, not in address order: the pass keeps the lowest ones,
  // found in any order, yet removes them in the order of the table.
  std::vector<std::string> removals = writeManyGlobals(40);
  call(setIPv6WanCfgRelease);
  std::vector<std::string> seen = shellCommands();
  ASSERT_EQ(seen.size(), removals.size() + 1);
  EXPECT_EQ(seen.back(), kKill);
  seen.pop_back();
  // Two passes: the table positions of the removals rise, but once where the second starts.
  int descents = 0;
  long previous = -1;
  for (const std::string &command : seen) {
    long position = std::find(removals.begin(), removals.end(), command) - removals.begin();
    ASSERT_LT(position, static_cast<long>(removals.size())) << command;
    if (position < previous) ++descents;
    previous = position;
  }
  EXPECT_EQ(descents, 1);
}

TEST_F(ReleaseTest, AnAddressListedTwiceIsRemovedOnce) {
  writeIfInet6(ifInet6Line("20010db8000000000000000000000001", "40", "eth1") +
               ifInet6Line("20010db8000000000000000000000002", "40", "eth1") +
               ifInet6Line("20010db8000000000000000000000001", "40", "eth1"));
  call(setIPv6WanCfgRelease);
  EXPECT_EQ(commands(),
            (std::vector<std::string>{
                "ifconfig eth1 del 2001:0db8:0000:0000:0000:0000:0000:0001/64",
                "ifconfig eth1 del 2001:0db8:0000:0000:0000:0000:0000:0002/64", kKill}));
}

TEST_F(ReleaseTest, NoAddressIsMissedWhenEachRemovalShiftsTheTableUnderTheReader) {
  // As the kernel's table does: a removal rewrites the table in place, so rows behind a
  // reader's position move back into what it has already read.
  std::vector<std::string> removals = writeManyGlobals(200);
  installRemovingIfconfig(root() + "/proc/net/if_inet6");
  call(setIPv6WanCfgRelease);
  checkEachRemovedOnceThenStop(removals);
  std::string left = readFile("/proc/net/if_inet6").value_or("");
  EXPECT_EQ(left, ifInet6Line("fe800000000000000211223344556677", "40", "eth1") +
                      ifInet6Line("20010db8000100000000000000000001", "40", "br0"));
}

// The table as a FIFO fed from a model that the removals edit: every open of it gets a view of
// the model that |serve| distorts, as the kernel's table looks to a reader while addresses
// come and go on other interfaces.
using View = std::function<std::vector<std::string>(int read, std::vector<std::string> rows)>;

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Whether this process has |path| open.
bool openHere(const std::string &path) {
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent *entry = readdir(fds)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
  }
  closedir(fds);
  return found;
}

// Drops the rows of the globals whose numbers |drop| gives for this read.
std::vector<std::string> without(std::vector<std::string> rows, const std::set<int> &drop) {
  std::vector<std::string> kept;
  for (const std::string &row : rows) {
    bool dropped = false;
    for (int i : drop) dropped = dropped || row.rfind(globalText(i), 0) == 0;
    if (!dropped) kept.push_back(row);
  }
  return kept;
}

// The numbers of globals |from| to |to| (exclusive) of |count| in address order.
std::set<int> inAddressOrder(int count, int from, int to) {
  std::vector<std::pair<std::string, int>> sorted;
  for (int i = 0; i < count; ++i) sorted.emplace_back(globalText(i), i);
  std::sort(sorted.begin(), sorted.end());
  std::set<int> numbers;
  for (int i = from; i < to; ++i) numbers.insert(sorted[i].second);
  return numbers;
}

TEST_F(ReleaseTest, EveryAddressIsRemovedOnceHoweverTheTableChangesBetweenReads) {
  struct Case {
    const char *name;
    int globals;
    View serve;
  };
  const std::vector<Case> cases = {
      {"one row dropped from the first read only", 3,
       [](int read, std::vector<std::string> rows) {
         return read == 0 ? without(rows, {1}) : rows;
       }},
      {"another row dropped from every read", 150,
       [](int read, std::vector<std::string> rows) { return without(rows, {read * 37 % 150}); }},
      {"five rows skipped and five repeated in every read, its order shifted", 150,
       [](int read, std::vector<std::string> rows) {
         int start = read * 11 % 150;
         rows = without(rows, {start, start + 1, start + 2, start + 3, start + 4});
         std::vector<std::string> shown;
         for (size_t i = 0; i < rows.size(); ++i) {
           shown.push_back(rows[(i + read * 13) % rows.size()]);
         }
         for (size_t i = 0; i < 5 && i < rows.size(); ++i) shown.push_back(shown[i]);
         return shown;
       }},
      {"forty rows skipped by the first read, the last eight of them by the third", 150,
       // The second read finds the forty but has room for thirty-two: the third must not
       // vouch for the eight it skips.
       [](int read, std::vector<std::string> rows) {
         if (read == 0) return without(rows, inAddressOrder(150, 5, 45));
         if (read == 2) return without(rows, inAddressOrder(150, 37, 45));
         return rows;
       }},
      {"every row twice, the second time backwards", 80,
       [](int, std::vector<std::string> rows) {
         std::vector<std::string> shown = rows;
         shown.insert(shown.end(), rows.rbegin(), rows.rend());
         return shown;
       }},
  };
  // A reader that stops early must not end the test by SIGPIPE.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    std::vector<std::string> removals = writeManyGlobals(c.globals);
    std::string model = root() + "/model";
    std::string fifo = root() + "/proc/net/if_inet6";
    ASSERT_EQ(rename(fifo.c_str(), model.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    installRemovingIfconfig(model);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      for (int read = 0;; ++read) {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        if (stop) {
          close(fd);
          return;
        }
        FILE *f = fopen(model.c_str(), "r");
        std::string text;
        for (int ch; f != nullptr && (ch = fgetc(f)) != EOF;) text += static_cast<char>(ch);
        if (f != nullptr) fclose(f);
        for (const std::string &row : c.serve(read, linesOf(text))) {
          if (write(fd, row.data(), row.size()) < 0) break;
        }
        close(fd);
        // A FIFO's writer opens at once while a reader still has it open, which would pour
        // the next view into this read: wait until the reader (the handler, in this process)
        // has closed it. A reader waiting in its open for the next view holds no descriptor.
        while (openHere(fifo)) usleep(1000);
      }
    });
    call(setIPv6WanCfgRelease);
    stop = true;
    int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    feeder.join();
    close(unblock);

    checkEachRemovedOnceThenStop(removals);
    std::string left = readFile("/model").value_or("");
    EXPECT_EQ(left, ifInet6Line("fe800000000000000211223344556677", "40", "eth1") +
                        ifInet6Line("20010db8000100000000000000000001", "40", "br0"));
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST_F(ReleaseTest, MissingTableStillStopsTheClientAndRepliesSilently) {
  removeFile("/proc/net/if_inet6");
  host().setReplyResult = 5;
  tp::CallResult r = call(setIPv6WanCfgRelease);
  EXPECT_EQ(r.result, 0) << "the reply's result is not passed on";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(commands(), std::vector<std::string>{kKill});
  EXPECT_EQ(shellCommands(), std::vector<std::string>{kKill});
  EXPECT_EQ(host().events, std::vector<std::string>{"setReply 0"});
}

}  // namespace
