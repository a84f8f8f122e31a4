// Cost of the readouts and of the address release against the floor: opening, reading to the end
// and closing the same tables as many times as the handler opens them, with no parsing. Two
// kinds of tables: the kernel's own, in a network namespace made here (root only), and fixture
// files under IPV6_MODULE_ROOT. Each handler benchmark reports handler/floor as "ratio".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_platform.h"
#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "tests/fake/temp_dir.h"

namespace {

enum class Tables { kKernel, kFile, kSim };

struct HandlerCase {
  const char *name;
  HandlerFn fn;
  // How often the handler opens each file with the benchmark's store (operation mode 0, IP link,
  // DNS from the resolver file).
  int routeReads;
  int ifInet6Reads;
  bool readsResolver;
  // A reply that lacks this was not built from the tables: the benchmark would time a failure.
  const char *expect;
  bool runsCommands;
};

const HandlerCase kStatus = {"Status", getIPv6Status, 1, 4, true, "\"gw_addr6\"", false};
const HandlerCase kStaInfo = {"StaInfo", getIPv6StaInfo, 1, 4, false, "\"lan_addr6_ll\"", false};
const HandlerCase kCfg = {"Cfg", getIPv6Cfg, 0, 1, false, "\"wan_addr6_global\"", false};
const HandlerCase kRelease = {"Release", setIPv6WanCfgRelease, 0, 1, false, "0", true};

constexpr const char kResolvLine[] = "nameserver 2001:0db8:0000:0000:0000:0000:0000:0053\n";

std::string tempRoot;

double nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

int run(const std::string &command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = fclose(file) == 0 && ok;
  return ok && chmod(path.c_str(), mode) == 0;
}

// ---- The floor ---------------------------------------------------------------------------

char floorBuffer[1 << 16];

void readToEnd(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (read(fd, floorBuffer, sizeof floorBuffer) > 0) {
  }
  close(fd);
}

struct FloorPaths {
  std::string route;
  std::string ifInet6;
  std::string resolver;
};

FloorPaths floorPaths(const char *root) {
  std::string prefix = root == nullptr ? "" : root;
  return {prefix + kIPv6RoutePath, prefix + kIfInet6Path, prefix + kResolvConfPath};
}

void floorOnce(const HandlerCase &handler, const FloorPaths &paths) {
  for (int i = 0; i < handler.routeReads; ++i) readToEnd(paths.route.c_str());
  for (int i = 0; i < handler.ifInet6Reads; ++i) readToEnd(paths.ifInet6.c_str());
  if (handler.readsResolver) readToEnd(paths.resolver.c_str());
}

// ---- Fixture files -----------------------------------------------------------------------

// |lines| rows in each table. The rows the handlers look for come last, so that every search
// reads the whole table and the cost shows how it grows.
bool writeFixture(const std::string &root, int lines) {
  if (run("mkdir -p '" + root + "/proc/net' '" + root + "/var'") != 0) return false;
  const char *matches[] = {
      "fe800000000000000000000000000001 04 40 20 80     eth1\n",
      "20010db8000100000000000000000005 04 40 00 80     eth1\n",
      "20010db8000100000000000000000006 04 40 00 80     eth1\n",
      "fe800000000000000000000000000002 02 40 20 80      br0\n",
      "20010db8000200000000000000000001 02 40 00 80      br0\n",
  };
  const int matchCount = sizeof matches / sizeof matches[0];
  std::string addrs;
  std::string routes;
  char line[256];
  for (int i = 0; i < lines - matchCount; ++i) {
    snprintf(line, sizeof line, "20010db800ff00000000%012x 05 40 00 80    wlan0\n", i + 1);
    addrs += line;
  }
  for (const char *match : matches) addrs += match;
  for (int i = 0; i < lines - 1; ++i) {
    snprintf(line, sizeof line,
             "20010db800ff%08x0000000000000000 40 00000000000000000000000000000000 00 "
             "00000000000000000000000000000000 00000100 00000001 00000000 00000001    wlan0\n",
             i + 1);
    routes += line;
  }
  routes +=
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000099 00000400 00000001 00000000 00000003     eth1\n";
  return writeFile(root + kIfInet6Path, addrs) && writeFile(root + kIPv6RoutePath, routes) &&
         writeFile(root + kResolvConfPath, kResolvLine);
}

std::string fixtureRoot(int lines) {
  return tempRoot + "/file-" + std::to_string(lines);
}
std::string simRoot() {
  return tempRoot + "/sim";
}

// ---- Kernel tables in a network namespace ------------------------------------------------

struct KernelLab {
  std::string name;
  int originalNet = -1;
  int originalMnt = -1;
  bool inside = false;
  bool created = false;
  int populated = -1;
};

KernelLab lab;

bool writeSysctl(const char *path, const char *value) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, value, strlen(value)) == static_cast<ssize_t>(strlen(value));
  close(fd);
  return ok;
}

// Enters a fresh network namespace, and a private mount namespace whose /var is a tmpfs, so the
// handlers read the real /proc tables and a resolver file without touching the machine's /var.
bool enterLab(std::string *why) {
  if (geteuid() != 0) {
    *why = "not root";
    return false;
  }
  const char *name = getenv("IPV6_BENCH_NETNS");
  lab.name = name != nullptr && name[0] != '\0' ? name : "ipv6-bench-" + std::to_string(getpid());
  if (run("ip netns add " + lab.name) != 0) {
    *why = "ip netns add " + lab.name + " failed";
    return false;
  }
  lab.created = true;
  lab.originalNet = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  lab.originalMnt = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  int ns = open(("/run/netns/" + lab.name).c_str(), O_RDONLY | O_CLOEXEC);
  if (lab.originalNet < 0 || lab.originalMnt < 0 || ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
    if (ns >= 0) close(ns);
    *why = "cannot enter the namespace";
    return false;
  }
  close(ns);
  lab.inside = true;
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/var", "tmpfs", 0, "size=1m") != 0 || symlink("/run", "/var/run") != 0 ||
      !writeFile(kResolvConfPath, kResolvLine)) {
    *why = "cannot give the namespace its own /var";
    return false;
  }
  // Only the addresses the benchmark adds: no link-local of the kernel's own, no waiting on
  // duplicate detection.
  if (!writeSysctl("/proc/sys/net/ipv6/conf/default/accept_dad", "0") ||
      !writeSysctl("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1")) {
    *why = "cannot set the namespace's IPv6 defaults";
    return false;
  }
  if (run("ip link add br0 type bridge && ip link add eth1 type veth peer name eth1-peer && "
          "ip link set br0 up && ip link set eth1 up") != 0) {
    *why = "cannot create eth1 and br0";
    return false;
  }
  return true;
}

void leaveLab() {
  if (lab.inside) {
    if (setns(lab.originalMnt, CLONE_NEWNS) != 0 || setns(lab.originalNet, CLONE_NEWNET) != 0) {
      fprintf(stderr, "cannot leave namespace %s; remove it with: ip netns del %s\n",
              lab.name.c_str(), lab.name.c_str());
      return;
    }
    lab.inside = false;
  }
  if (lab.created && run("ip netns del " + lab.name) == 0) lab.created = false;
}

int countRows(const char *path) {
  FILE *file = fopen(path, "r");
  if (file == nullptr) return -1;
  int rows = 0;
  int c;
  while ((c = fgetc(file)) != EOF) rows += c == '\n';
  fclose(file);
  return rows;
}

// |total| addresses, half on eth1 and half on br0, each interface with one link-local address,
// and a default route via a link-local gateway on eth1.
bool populateLab(int total, std::string *why) {
  if (lab.populated == total) return true;
  std::string batch;
  const char *ifnames[] = {"eth1", "br0"};
  for (int i = 0; i < 2; ++i) {
    batch += std::string("address flush dev ") + ifnames[i] + "\n";
    batch += "address add fe80::" + std::to_string(i + 1) + "/64 dev " + ifnames[i] + " nodad\n";
    char addr[64];
    for (int k = 1; k < total / 2; ++k) {
      snprintf(addr, sizeof addr, "2001:db8:%d::%x", i + 1, k);
      batch += std::string("address add ") + addr + "/64 dev " + ifnames[i] + " nodad\n";
    }
  }
  batch += "route replace default via fe80::99 dev eth1\n";
  std::string file = tempRoot + "/lab.batch";
  if (!writeFile(file, batch) || run("ip -6 -batch '" + file + "'") != 0) {
    *why = "ip -batch could not set the addresses";
    return false;
  }
  int rows = countRows(kIfInet6Path);
  if (rows != total) {
    *why = "the address table has " + std::to_string(rows) + " rows, not " + std::to_string(total);
    return false;
  }
  lab.populated = total;
  return true;
}

// ---- The benchmarks ----------------------------------------------------------------------

bool prepare(Tables tables, int size, std::string *why) {
  bench::resetStore();
  switch (tables) {
    case Tables::kKernel:
      unsetenv("IPV6_MODULE_ROOT");
      return populateLab(size, why);
    case Tables::kFile:
      setenv("IPV6_MODULE_ROOT", fixtureRoot(size).c_str(), 1);
      return true;
    case Tables::kSim:
      setenv("IPV6_MODULE_ROOT", simRoot().c_str(), 1);
      return true;
  }
  return false;
}

struct ReleaseCommands {
  std::vector<std::string> lines;
};

void addReleaseCommand(const IfInet6Entry *entry, void *context) {
  char addr[kIPv6TextSize];
  formatIPv6Colon(entry->addrBytes, addr);
  static_cast<ReleaseCommands *>(context)->lines.push_back(
      std::string("ifconfig eth1 del ") + addr + "/" + std::to_string(entry->prefixLen));
}

// The commands the release runs for the current table, each through the shell as it runs them.
ReleaseCommands releaseCommands() {
  ReleaseCommands commands;
  forEachIfInet6Addr("eth1", false, addReleaseCommand, &commands);
  commands.lines.push_back("killall dhcp6c");
  return commands;
}

void runCommands(const ReleaseCommands &commands) {
  for (const std::string &line : commands.lines) {
    [[maybe_unused]] int status = system(line.c_str());
  }
}

void runCase(benchmark::State &state, const HandlerCase &handler, Tables tables) {
  int size = tables == Tables::kSim ? 0 : static_cast<int>(state.range(0));
  std::string why;
  if (!prepare(tables, size, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  size_t before = bench::replyCount();
  int result = handler.fn(nullptr, nullptr, nullptr);
  if (result != 0 || bench::replyCount() != before + 1 ||
      strstr(bench::lastReply(), handler.expect) == nullptr) {
    why = std::string(handler.name) + " did not answer from the tables (result " +
          std::to_string(result) + ")";
    state.SkipWithError(why.c_str());
    return;
  }

  FloorPaths paths = floorPaths(getenv("IPV6_MODULE_ROOT"));
  int64_t floorRuns = state.max_iterations > 0 ? state.max_iterations : 1;
  double start = nowNs();
  for (int64_t i = 0; i < floorRuns; ++i) floorOnce(handler, paths);
  double floorNs = (nowNs() - start) / static_cast<double>(floorRuns);

  start = nowNs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(handler.fn(nullptr, nullptr, nullptr));
  }
  double handlerNs = (nowNs() - start) / static_cast<double>(state.iterations());

  state.counters["floor_us"] = floorNs / 1e3;
  state.counters["ratio"] = handlerNs / floorNs;
  if (handler.runsCommands) {
    // The shell dominates the release. Beside the floor of the tables alone, a second floor
    // that also runs the same commands shows what the handler adds to both.
    ReleaseCommands commands = releaseCommands();
    start = nowNs();
    for (int64_t i = 0; i < floorRuns; ++i) {
      floorOnce(handler, paths);
      runCommands(commands);
    }
    double withCommandsNs = (nowNs() - start) / static_cast<double>(floorRuns);
    state.counters["commands"] = static_cast<double>(commands.lines.size());
    state.counters["floor_cmd_us"] = withCommandsNs / 1e3;
    state.counters["ratio_cmd"] = handlerNs / withCommandsNs;
  }
}

// The settings reply without any table search (operation mode 1): what getIPv6Cfg costs before
// it reads a table, the part no floor of the tables can cover.
void runCfgWithoutTables(benchmark::State &state) {
  bench::resetStore();
  bench::setOperationMode(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(getIPv6Cfg(nullptr, nullptr, nullptr));
  }
}

void registerCase(const HandlerCase &handler, Tables tables, const std::vector<int> &sizes) {
  const char *kind = tables == Tables::kKernel ? "_Kernel"
                     : tables == Tables::kFile ? "_File"
                                               : "_Sim";
  std::string name = std::string(handler.name) + kind;
  auto *b = benchmark::RegisterBenchmark(name.c_str(), [&handler, tables](benchmark::State &state) {
    runCase(state, handler, tables);
  });
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
  for (int size : sizes) b->Arg(size);
}

bool setUpTempRoot() {
  // Removed with everything in it when the program ends.
  static fake::TempDir root("ipv6-bench");
  tempRoot = root.path();
  // The release runs its commands through the shell; these take their place and do nothing,
  // so the kernel's addresses stay for the next iteration.
  std::string bin = tempRoot + "/bin";
  if (!root.writeFile("/bin/ifconfig", "#!/bin/sh\nexit 0\n", 0755) ||
      !root.writeFile("/bin/killall", "#!/bin/sh\nexit 0\n", 0755)) {
    return false;
  }
  const char *path = getenv("PATH");
  setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!setUpTempRoot()) {
    fprintf(stderr, "cannot make the temporary folder\n");
    return 1;
  }

  const HandlerCase *handlers[] = {&kStatus, &kStaInfo, &kCfg, &kRelease};
  std::string why;
  bool kernel = enterLab(&why);
  if (kernel) {
    for (const HandlerCase *handler : handlers)
      registerCase(*handler, Tables::kKernel, {8, 64, 1000});
  } else {
    fprintf(stderr, "kernel tables: %s; the *_Kernel benchmarks are skipped\n", why.c_str());
    leaveLab();
  }

  const std::vector<int> lines = {8, 1000, 100000};
  bool files = true;
  for (int n : lines) files = files && writeFixture(fixtureRoot(n), n);
  if (files) {
    for (const HandlerCase *handler : handlers) registerCase(*handler, Tables::kFile, lines);
  } else {
    fprintf(stderr, "cannot write the fixture files; the *_File benchmarks are skipped\n");
  }

  // The simulated router the development host serves, for the in-process side of its figure.
  if (run("cp -a '" IPV6_SOURCE_DIR "/sim' '" + simRoot() + "'") == 0) {
    registerCase(kStatus, Tables::kSim, {});
  }
  benchmark::RegisterBenchmark("Cfg_NoTables", runCfgWithoutTables)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  leaveLab();
  return 0;
}
