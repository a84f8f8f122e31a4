#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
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
  snprintf(text, sizeof text, "20010db8%08x0000000000%06x", 0xa000 + i % 7, i);
  return text;
}
std::string removalOf(const std::string &text) {
  std::string colon;
  for (size_t i = 0; i < 32; i += 4) colon += (i ? ":" : "") + text.substr(i, 4);
  return "ifconfig eth1 del " + colon + "/64";
}

class ReleaseTest : public tp::PlatformTest {
 protected:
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

TEST_F(ReleaseTest, RemovesEveryGlobalAddressOfEth1AsSlash64ThenStopsTheClient) {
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
        "ifconfig eth1 del 2001:0db8:0001:0000:0000:0000:0000:0005/64", kKill}},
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
  std::string table = root() + "/proc/net/if_inet6";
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
  call(setIPv6WanCfgRelease);
  checkEachRemovedOnceThenStop(removals);
  std::string left = readFile("/proc/net/if_inet6").value_or("");
  EXPECT_EQ(left, ifInet6Line("fe800000000000000211223344556677", "40", "eth1") +
                      ifInet6Line("20010db8000100000000000000000001", "40", "br0"));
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
