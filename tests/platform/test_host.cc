// Recording host of the test platform, the fork seam and the fixture.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/platform/test_platform.h"

namespace tp {
namespace {

bool g_forkFails = false;
// An empty string turns commit logging off; setCommitLog cuts a longer path to 511 characters.
char g_commitLog[512] = "";

}  // namespace

HostState &host() {
  static HostState state;
  return state;
}

// Assigning a fresh state drops the records and also puts the configured results back to their
// defaults, so a test sets its results after this call.
void hostReset() {
  host() = HostState();
}

void setForkFails(bool fails) {
  g_forkFails = fails;
}

void setCommitLog(const std::string &path) {
  snprintf(g_commitLog, sizeof g_commitLog, "%s", path.c_str());
}

// Whole seconds and nanoseconds are joined into milliseconds: 5 s and 250000000 ns give 5250. The
// monotonic clock does not jump when the wall clock is set, so deadlines and log times stay
// comparable.
long long monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tp

extern "C" {

// Takes the place of the C library's fork for callers that resolve to this definition. The
// simulated failure sets errno to EAGAIN, as a real fork does when it runs out of processes.
pid_t fork(void) {
  if (tp::g_forkFails) {
    errno = EAGAIN;
    return -1;
  }
  using ForkFn = pid_t (*)(void);
  // RTLD_NEXT finds the next definition after this one; calling fork() by name would come straight
  // back here.
  static ForkFn realFork = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
  return realFork();
}

int qumo_hook_register(const char *name, HandlerFn fn) {
  tp::host().registrations.emplace_back(name, fn);
  tp::host().events.push_back(std::string("register ") + name);
  return tp::host().registerResult;
}

// Here vars is a Request. A name in nulls gives null even if it also has a value, a missing name
// gives the default, and a found one gives a pointer into the request, valid only while that entry
// is unchanged. The name is recorded in each case, even for a null request.
const char *websGetVar(void *vars, const char *name, const char *dflt) {
  tp::host().varsRead.push_back(name);
  const tp::Request *request = static_cast<const tp::Request *>(vars);
  if (request == nullptr) return dflt;
  if (request->nulls.count(name) != 0) return nullptr;
  auto it = request->vars.find(name);
  return it == request->vars.end() ? dflt : it->second.c_str();
}

int websSetCfgResponse(void *conn, void *route, const char *wait, const char *reserv) {
  tp::host().setReplies.push_back({conn, route, wait, reserv});
  tp::host().events.push_back(std::string("setReply ") + wait);
  return tp::host().setReplyResult;
}

int websGetCfgResponse(void *conn, void *route, const char *json) {
  tp::host().getReplies.push_back({conn, route, json});
  tp::host().events.push_back("getReply");
  return 0;
}

int run_init_script(const char *arg) {
  tp::host().initScripts.push_back(arg);
  tp::host().events.push_back(std::string("init ") + arg);
  return 0;
}

int getInAddr(const char *ifname, int kind, void *buf) {
  tp::host().hwaddrAsked.push_back(std::string(ifname) + " " + std::to_string(kind));
  if (!tp::host().hwaddrOk) return 0;
  // The six address bytes go in from offset 2 and the first two bytes stay as they were, so buf
  // needs room for at least eight.
  memcpy(static_cast<uint8_t *>(buf) + 2, tp::host().hwaddr, 6);
  return 1;
}

// The pointer leads into the host state, so a hostReset or a new lanMac makes it stale.
const char *getLanMac(void) {
  return tp::host().lanMac.c_str();
}
const char *getWanMac(void) {
  return tp::host().wanMac.c_str();
}

int get_wan_link_status(const char *ifname) {
  tp::host().linkStatusAsked.push_back(ifname);
  auto it = tp::host().linkStatus.find(ifname);
  return it == tp::host().linkStatus.end() ? 0 : it->second;
}

// Logs to a file because a forked child's memory is lost to the parent, while its appended lines
// can be read by waitForCommits. The pid shows which process made the call.
int apmib_update_web(int type) {
  if (tp::g_commitLog[0] != '\0') {
    FILE *log = fopen(tp::g_commitLog, "a");
    if (log != nullptr) {
      fprintf(log, "pid=%d type=%d ms=%lld\n", static_cast<int>(getpid()), type, tp::monotonicMs());
      fclose(log);
    }
  }
  return 1;
}

}  // extern "C"

namespace tp {
namespace {

std::string readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds the path one part at a time from the root, so the path is taken as absolute. Errors are
// ignored, since most parents already exist.
void mkdirs(const std::string &path) {
  std::string partial;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    partial += "/" + part;
    mkdir(partial.c_str(), 0755);
  }
}

// The script stands in for a real command: it appends its own name and arguments as one line, such
// as "ifconfig eth0 up", and succeeds. The log path sits in single quotes, so it must not contain
// one.
void writeScript(const std::string &path, const std::string &log) {
  std::ofstream out(path);
  out << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << log << "'\nexit 0\n";
  out.close();
  chmod(path.c_str(), 0755);
}

}  // namespace

// Redirects at the descriptor level, so output from child processes the handler starts is captured
// along with its own stdio text.
CallResult captureCall(HandlerFn fn, void *conn, void *vars, void *route) {
  char outPath[] = "/tmp/ipv6-out-XXXXXX";
  char errPath[] = "/tmp/ipv6-err-XXXXXX";
  int outFd = mkstemp(outPath);
  int errFd = mkstemp(errPath);
  // Text already buffered would otherwise be written into the capture files at the next flush.
  fflush(stdout);
  fflush(stderr);
  int savedOut = dup(1);
  int savedErr = dup(2);
  dup2(outFd, 1);
  dup2(errFd, 2);
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer report made inside the handler goes to the real standard error, not into the
  // capture that a crashing test never reads back.
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(savedErr)));
#endif
  CallResult result;
  result.result = fn(conn, vars, route);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(2)));
#endif
  // The handler's buffered text must reach the files before descriptors 1 and 2 go back to their
  // old targets.
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  close(outFd);
  close(errFd);
  result.out = readWhole(outPath);
  result.err = readWhole(errPath);
  unlink(outPath);
  unlink(errPath);
  return result;
}

void PlatformTest::SetUp() {
  storeReset();
  hostReset();
  setForkFails(false);
  char dir[] = "/tmp/ipv6-root-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  root_ = dir;
  mkdirs(root_ + "/proc/net");
  mkdirs(root_ + "/var");
  mkdirs(root_ + "/bin");
  writeScript(root_ + "/bin/ifconfig", root_ + "/commands.log");
  writeScript(root_ + "/bin/killall", root_ + "/commands.log");
  setenv("IPV6_MODULE_ROOT", root_.c_str(), 1);
  const char *path = getenv("PATH");
  savedPath_ = path == nullptr ? "/usr/bin:/bin" : path;
  // Putting the test's folder first makes the shell find the recording ifconfig and killall before
  // the system's own.
  setenv("PATH", (root_ + "/bin:" + savedPath_).c_str(), 1);
  setCommitLog(root_ + "/commits.log");
}

void PlatformTest::TearDown() {
  setForkFails(false);
  setCommitLog("");
  setenv("PATH", savedPath_.c_str(), 1);
  unsetenv("IPV6_MODULE_ROOT");
  // The root is empty when SetUp could not make the folder, and then there is nothing to remove.
  if (!root_.empty()) {
    std::string command = "rm -rf '" + root_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << root_;
  }
}

CallResult PlatformTest::call(HandlerFn fn, const Request &request) {
  // The cast only satisfies the handler's parameter type; websGetVar turns the pointer back into a
  // const Request.
  return captureCall(fn, conn(), const_cast<Request *>(&request), route());
}

void PlatformTest::writeFile(const std::string &path, const std::string &content) {
  std::string full = root_ + path;
  mkdirs(full.substr(0, full.rfind('/')));
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
}

std::optional<std::string> PlatformTest::readFile(const std::string &path) {
  std::string full = root_ + path;
  // Checking first lets a test tell a missing file from an empty one, since readWhole gives an
  // empty text for both.
  if (access(full.c_str(), F_OK) != 0) return std::nullopt;
  return readWhole(full);
}

void PlatformTest::removeFile(const std::string &path) {
  unlink((root_ + path).c_str());
}

std::vector<std::string> PlatformTest::commands() {
  std::vector<std::string> lines;
  std::stringstream ss(readWhole(root_ + "/commands.log"));
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

// Polls about every 20 ms and returns as soon as the log has one line, so commits made later may
// be absent. A timeout gives an empty list, and a timeout of 0 does not read the log at all.
std::vector<std::string> PlatformTest::waitForCommits(int timeoutMs) {
  long long deadline = monotonicMs() + timeoutMs;
  std::vector<std::string> lines;
  while (monotonicMs() < deadline) {
    std::stringstream ss(readWhole(root_ + "/commits.log"));
    std::string line;
    // The file is read from its start each time, so the lines of the previous pass must go.
    lines.clear();
    while (std::getline(ss, line)) lines.push_back(line);
    if (!lines.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

}  // namespace tp
