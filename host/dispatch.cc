#include "host/dispatch.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/clock.h"
#include "host/files.h"
#include "host/text.h"

namespace devhost {
namespace {

constexpr size_t kMaxCapturedBytes = 1024 * 1024;

// Descriptors of a capture in progress; the fork handler below needs them.
struct Capture {
  int file = -1;
  int savedOut = -1;
  int savedErr = -1;
};
Capture g_capture;
// The pending file of a fork in progress, locked (shared) by the parent before the fork.
int g_pendingFd = -1;

// Taken before the fork, so that from the moment a committer exists some process holds the
// lock for it: a host started on the same store, or `call` waiting for its commit, sees it on
// its way even before the child has run a single instruction.
void beforeFork() {
  const std::string &store = runtime().storePath;
  if (store.empty()) return;
  std::string error;
  g_pendingFd = openRegularFile(store + ".pending", O_RDWR | O_CREAT, &error);
  if (g_pendingFd < 0) return;
  while (flock(g_pendingFd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

// The child's copy keeps the lock; the parent's is dropped.
void afterForkInParent() {
  if (g_pendingFd >= 0) close(g_pendingFd);
  g_pendingFd = -1;
}

// The apply sequence forks inside a handler. Its children must not keep the server's sockets
// or the capture file open (a client would wait for them, and a restarted server could not
// bind), and the committer's messages belong on the host's own standard error. The pending
// lock stays held until this child ends: a host started on the same store meanwhile waits for
// it before loading the file, so it never misses a save that is still on its way.
void afterForkInChild() {
  if (g_capture.savedErr >= 0) {
    dup2(g_capture.savedErr, 1);
    dup2(g_capture.savedErr, 2);
  }
  int keep = g_pendingFd;
  if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
  close_range(keep >= 3 ? static_cast<unsigned>(keep) + 1 : 3, ~0U, 0);
  g_capture = Capture();
}

bool beginCapture() {
  // An anonymous in-memory file: nothing to create or remove on disk for each call.
  int fd = memfd_create("ipv6-devhost-capture", MFD_CLOEXEC);
  if (fd < 0) {
    char path[] = "/tmp/ipv6-devhost-out-XXXXXX";
    fd = mkstemp(path);
    if (fd < 0) return false;
    unlink(path);
  }
  fflush(stdout);
  fflush(stderr);
  // Unbuffered, so that what the module prints to either stream lands in the order printed.
  // (glibc applies _IONBF at once on a flushed stream; line buffering would wait for a write.)
  setvbuf(stdout, nullptr, _IONBF, 0);
  g_capture.file = fd;
  // Close-on-exec: the commands and the init script the handler starts get only 0 to 2.
  g_capture.savedOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
  g_capture.savedErr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(fd, 1);
  dup2(fd, 2);
  return true;
}

std::vector<std::string> endCapture() {
  fflush(stdout);
  fflush(stderr);
  dup2(g_capture.savedOut, 1);
  dup2(g_capture.savedErr, 2);
  close(g_capture.savedOut);
  close(g_capture.savedErr);
  std::string text;
  readFromStart(g_capture.file, kMaxCapturedBytes, &text);
  close(g_capture.file);
  g_capture = Capture();
  return splitLines(text);
}

}  // namespace

HostRuntime &runtime() {
  static HostRuntime state;
  return state;
}

bool loadModule(const std::string &path, std::string *error) {
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = dlerror();
    return false;
  }
  using InitFn = int (*)(void);
  InitFn init = reinterpret_cast<InitFn>(dlsym(module, "module_init"));
  if (init == nullptr) {
    *error = path + " has no module_init";
    return false;
  }
  static bool forkHandlerInstalled = false;
  if (!forkHandlerInstalled) {
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    forkHandlerInstalled = true;
  }
  init();
  if (runtime().handlers.empty()) {
    *error = path + ": module_init registered no handler";
    return false;
  }
  return true;
}

HandlerFn findHandler(const std::string &name) {
  for (const auto &[registered, fn] : runtime().handlers) {
    if (registered == name) return fn;
  }
  return nullptr;
}

bool isGetHandlerName(const std::string &name) {
  return name.rfind("get", 0) == 0;
}

std::string runRefusal(const std::string &name) {
  const RunGuard &guard = runtime().guard;
  std::string problem = guard.runProblem();
  if (problem.empty()) problem = guard.moduleFileProblem();
  return problem.empty() ? "" : name + " was not run: " + problem;
}

CallRecord runHandler(const std::string &name, const RequestVars &vars) {
  HostRuntime &rt = runtime();
  CallRecord record;
  record.handler = name;
  record.vars = vars;
  record.storeBefore = rt.store.values();
  record.filesBefore = rt.router.snapshotFiles();
  size_t commandOffset = rt.router.commandLogSize();
  rt.lanMac = rt.router.macText("br0");
  rt.wanMac = rt.router.macText("eth1");

  HandlerFn fn = findHandler(name);
  // The record is the connection handle; the route is only checked to be handed back.
  void *conn = &record;
  void *route = &record.reply;
  rt.current = &record;
  bool captured = beginCapture();
  record.result = fn(conn, const_cast<RequestVars *>(&vars), route);
  if (captured) record.printed = endCapture();
  rt.current = nullptr;

  record.storeAfter = rt.store.values();
  record.filesAfter = rt.router.snapshotFiles();
  record.commands = rt.router.commandsSince(commandOffset);
  return record;
}

CommitWait waitForCommit(int timeoutMs) {
  HostRuntime &rt = runtime();
  long long deadline = monotonicMs() + timeoutMs;
  std::string error;
  int pending = openRegularFile(rt.storePath + ".pending", O_RDWR | O_CREAT, &error);
  CommitWait outcome = CommitWait::kTimedOut;
  for (;;) {
    if (storeFileGeneration(rt.storePath) >= rt.store.generation()) {
      outcome = CommitWait::kLanded;
      break;
    }
    // Every committer holds the pending file shared until it ends: once none does, what has
    // not landed never will. Looked at again after the lock, as the last one may have landed
    // its file just before it ended.
    if (pending >= 0 && flock(pending, LOCK_EX | LOCK_NB) == 0) {
      flock(pending, LOCK_UN);
      outcome = storeFileGeneration(rt.storePath) >= rt.store.generation() ? CommitWait::kLanded
                                                                           : CommitWait::kFailed;
      break;
    }
    if (monotonicMs() >= deadline) break;
    usleep(20 * 1000);
  }
  if (pending >= 0) close(pending);
  return outcome;
}

}  // namespace devhost
