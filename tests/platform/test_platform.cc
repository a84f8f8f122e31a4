// The store record, the fork seam, the exact-command recorder and the fixture of the unit tests.
#include "tests/platform/test_platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

namespace tp {
namespace {

// Read by the fork() at the end of this file and set through setForkFails(). It keeps its value
// until changed, so the fixture clears it both before and after a test.
bool g_forkFails = false;

std::vector<StoreCall> &calls() {
  static std::vector<StoreCall> recorded;
  return recorded;
}

void recordCall(const fake::StoreOp &op, void *) {
  calls().push_back({op.isSet, op.id, std::vector<uint8_t>(op.bytes, op.bytes + op.size), op.ok});
}

// A file that cannot be opened reads as "", the same as an empty one. commands() and
// waitForCommits() rely on this while their log does not exist yet; readFile() looks for the file
// first to tell the two apart.
std::string readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final line end adds no empty line: "a\nb\n" gives two lines and "" gives none.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

}  // namespace

const std::vector<StoreCall> &storeCalls() {
  return calls();
}

std::vector<int> writtenIds() {
  std::vector<int> ids;
  for (const StoreCall &call : calls()) {
    if (call.isSet && call.ok) ids.push_back(call.id);
  }
  return ids;
}

void setForkFails(bool fails) {
  g_forkFails = fails;
}

// Redirects descriptors 1 and 2 rather than the stdio streams, so output of child processes that
// inherit them is captured along with the handler's printf.
CallResult captureCall(HandlerFn fn, void *conn, void *vars, void *route) {
  fake::TempDir capture("ipv6-capture");
  std::string outPath = capture / "/out";
  std::string errPath = capture / "/err";
  FILE *out = fopen(outPath.c_str(), "w");
  FILE *err = fopen(errPath.c_str(), "w");
  // Text still buffered from before the call must leave now, or it would be flushed into the
  // capture.
  fflush(stdout);
  fflush(stderr);
  int savedOut = dup(1);
  int savedErr = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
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
  // Flushed while 1 and 2 still point at the files; after the dup2 calls below, buffered handler
  // output would go to the real streams and be missing from the result.
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  fclose(out);
  fclose(err);
  result.out = readWhole(outPath);
  result.err = readWhole(errPath);
  return result;
}

void PlatformTest::SetUp() {
  fake::storeReset();
  fake::hostReset();
  calls().clear();
  fake::setStoreObserver(recordCall, nullptr);
  setForkFails(false);
  fake::clearShellCommands();
  root_ = std::make_unique<fake::TempDir>("ipv6-root");
  // Logs its own name and arguments, so "ifconfig br0 del X 2> /dev/null" gives "ifconfig br0 del
  // X": the shell has already taken the redirection away.
  const std::string recorder =
      "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + root() + "/commands.log'\nexit 0\n";
  ASSERT_TRUE(root_->makeFolders("/proc/net") && root_->makeFolders("/var") &&
              root_->writeFile("/bin/ifconfig", recorder, 0755) &&
              root_->writeFile("/bin/killall", recorder, 0755));
  setenv("IPV6_MODULE_ROOT", root().c_str(), 1);
  const char *path = getenv("PATH");
  savedPath_ = path == nullptr ? "/usr/bin:/bin" : path;
  // The scripts' folder goes first to hide the real ifconfig and killall; the old PATH stays
  // behind it because the scripts themselves call basename.
  setenv("PATH", (root() + "/bin:" + savedPath_).c_str(), 1);
  fake::setCommitLog((root() + "/commits.log").c_str());
}

void PlatformTest::TearDown() {
  setForkFails(false);
  fake::setCommitLog("");
  fake::setStoreObserver(nullptr, nullptr);
  setenv("PATH", savedPath_.c_str(), 1);
  unsetenv("IPV6_MODULE_ROOT");
  root_.reset();
}

CallResult PlatformTest::call(HandlerFn fn, const fake::Request &request) {
  return captureCall(fn, conn(), const_cast<fake::Request *>(&request), route());
}

void PlatformTest::writeFile(const std::string &path, const std::string &content) {
  ASSERT_TRUE(root_->writeFile(path, content)) << path;
}

std::optional<std::string> PlatformTest::readFile(const std::string &path) {
  std::string full = root() + path;
  if (access(full.c_str(), F_OK) != 0) return std::nullopt;
  return readWhole(full);
}

void PlatformTest::removeFile(const std::string &path) {
  unlink((root() + path).c_str());
}

std::vector<std::string> PlatformTest::commands() {
  return linesOf(readWhole(root() + "/commands.log"));
}

const std::vector<std::string> &PlatformTest::shellCommands() {
  return fake::shellCommands();
}

// Reads once even with a timeout of 0, then about every 20 ms. It returns on the first read that
// finds a line, so lines written later are not in the result.
std::vector<std::string> PlatformTest::waitForCommits(int timeoutMs) {
  long long deadline = fake::monotonicMs() + timeoutMs;
  std::vector<std::string> lines;
  do {
    lines = linesOf(readWhole(root() + "/commits.log"));
    if (!lines.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (fake::monotonicMs() < deadline);
  return lines;
}

}  // namespace tp

// Defined in the executable, so the dynamic linker finds this one before libc's; dlsym with
// RTLD_NEXT then skips to the next definition, the real one.
extern "C" pid_t fork(void) {
  if (tp::g_forkFails) {
    errno = EAGAIN;
    return -1;
  }
  using ForkFn = pid_t (*)(void);
  static ForkFn realFork = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
  return realFork();
}

extern "C" int system(const char *command) {
  return fake::recordShellCommand(command);
}
