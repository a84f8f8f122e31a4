#include "host/runs/dispatch.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "host/common/clock.h"
#include "host/common/files.h"
#include "host/common/text.h"

// Present only in a host built with a sanitizer runtime; null in the plain host.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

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
// The name of the handler now running, for the words of its death (see below).
char g_runningHandler[128];
// The signals a handler can die of. Under a sanitizer its runtime reports the faults itself
// and then calls the death callback, so there only abort() is caught here.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previousActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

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
  g_runningHandler[0] = '\0';
}

// Writes all of |text| to |fd| with write(2) alone: it runs inside a signal handler.
void writeAll(int fd, const char *text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void writeText(int fd, const char *text) {
  writeAll(fd, text, strlen(text));
}

// What the handler printed until now, from the capture file, as the trace's "printed" lines,
// bytes below 0x20 (but the line end), DEL and the backslash as \xNN. Async-signal-safe.
void writePrintedLines(int fd) {
  static const char kHex[] = "0123456789abcdef";
  char buffer[512];
  off_t offset = 0;
  bool lineOpen = false;
  for (;;) {
    ssize_t n = pread(g_capture.file, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset += n;
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (!lineOpen) {
        writeText(fd, "  printed  ");
        lineOpen = true;
      }
      if (c == '\n') {
        writeAll(fd, "\n", 1);
        lineOpen = false;
      } else if (c < 0x20 || c == 0x7f || c == '\\') {
        char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        writeAll(fd, escaped, sizeof escaped);
      } else {
        writeAll(fd, buffer + i, 1);
      }
    }
  }
  if (lineOpen) writeAll(fd, "\n", 1);
}

// A handler that dies takes the host with it, before its trace is written and with its capture
// unread: the head of its trace, what it printed and how it died go to the host's own standard
// error instead, where a sanitizer's report (sent there too while the handler runs) stands.
void reportDeath(const char *how) {
  int fd = g_capture.savedErr >= 0 ? g_capture.savedErr : 2;
  writeText(fd, "== ");
  writeText(fd, g_runningHandler);
  writeText(fd, "\n");
  if (g_capture.file >= 0) writePrintedLines(fd);
  writeText(fd, "  died     ");
  writeText(fd, how);
  writeText(fd, "\n");
}

void onSanitizerDeath() {
  if (g_runningHandler[0] == '\0') return;
  reportDeath("in the module: the sanitizer's report above says why; no reply");
}

void onFatalSignal(int signo) {
  if (g_runningHandler[0] == '\0') {
    signal(signo, SIG_DFL);
    raise(signo);
    return;
  }
  char how[96] = "of signal SIG";
  const char *name = sigabbrev_np(signo);
  strncat(how, name != nullptr ? name : "?", 16);
  strncat(how, " in the module; no reply", sizeof how - strlen(how) - 1);
  reportDeath(how);
  // Die of the same signal, as the host would have without this handler.
  signal(signo, SIG_DFL);
  raise(signo);
}

// While a handler runs, its faults are reported before the host dies of them.
void watchForDeath(const std::string &name) {
  snprintf(g_runningHandler, sizeof g_runningHandler, "%s", name.c_str());
  if (__sanitizer_set_report_fd != nullptr && g_capture.savedErr >= 0) {
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(g_capture.savedErr)));
  }
  bool sanitized = __sanitizer_set_death_callback != nullptr;
  if (sanitized) __sanitizer_set_death_callback(onSanitizerDeath);
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (sanitized && kFatalSignals[i] != SIGABRT) continue;
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(kFatalSignals[i], &action, &g_previousActions[i]);
  }
}

void stopWatchingForDeath() {
  bool sanitized = __sanitizer_set_death_callback != nullptr;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (sanitized && kFatalSignals[i] != SIGABRT) continue;
    sigaction(kFatalSignals[i], &g_previousActions[i], nullptr);
  }
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(2)));
  }
  g_runningHandler[0] = '\0';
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
  watchForDeath(name);
  record.result = fn(conn, const_cast<RequestVars *>(&vars), route);
  stopWatchingForDeath();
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
