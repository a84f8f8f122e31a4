// The development host's request handling on raw HTTP bytes: the host's own libmicrohttpd
// server, started once in this process on the simulated router, is driven from the fuzz loop.
// Each input goes to it over a fresh loopback connection; afterwards the server must have let
// go of the connection, hold no more descriptors than before, and still answer a good request
// (GET /api/getIPv6Status: 200 with a JSON object).
//
// fork() fails while a handler runs, so the apply sequence takes its "no committer" path and
// still replies: no child per input, and the store file is never rewritten under the fuzzer.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sanitizer/common_interface_defs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/cli/setup.h"
#include "host/http/http.h"
#include "host/runs/dispatch.h"

namespace {

constexpr int kInputBudgetMs = 1000;
constexpr int kGoodRequestBudgetMs = 5000;
constexpr int kReleaseBudgetMs = 2000;
// Steps in a row with nothing received before an input counts as answered: the server handles
// a request within one step, so a silent server is waiting for more bytes.
constexpr int kQuietSteps = 3;
constexpr char kGoodRequest[] =
    "GET /api/getIPv6Status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

devhost::HttpServer *g_server = nullptr;
sockaddr_in g_address;
std::string g_folder;
int g_log = -1;      // the real standard error, for reports
int g_silence = -1;  // /dev/null: the host logs every request, which would swamp the run
int g_descriptors = 0;

[[noreturn]] void fail(const char *what, const std::string &detail) {
  dprintf(g_log >= 0 ? g_log : 2, "http_fuzz: broken invariant: %s\n%s\n", what, detail.c_str());
  abort();
}

#define CHECK(cond, detail)             \
  do {                                  \
    if (!(cond)) fail(#cond, (detail)); \
  } while (0)

long long nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The open descriptors but pipes, and what each one is, for the message when their number
// moves. Pipes are left out: the sanitizers' symbolizer, started when libFuzzer first names a
// new function, talks through two that stay open; the host itself opens none.
int openDescriptors(std::string *listing) {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir)) continue;
    char target[512];
    ssize_t n = readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target,
                         sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    if (strncmp(target, "pipe:", 5) == 0) continue;
    ++count;
    *listing += std::string(entry->d_name) + " -> " + target + "\n";
  }
  closedir(dir);
  return count;
}

struct Exchange {
  std::string received;
  bool closedByServer = false;
};

// Sends |request| on a new connection and collects the answer until the server closes the
// connection, stays quiet for kQuietSteps steps after everything was sent, or |budgetMs| ends.
Exchange exchange(const std::string &request, int budgetMs, bool untilClosed) {
  Exchange result;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  CHECK(fd >= 0, strerror(errno));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The listening socket takes the connection into its backlog before the server accepts it,
  // so it completes without the server stepping. A signal may interrupt it: the connection
  // then goes on in the background, and poll tells when it is there.
  int rc = connect(fd, reinterpret_cast<const sockaddr *>(&g_address), sizeof g_address);
  if (rc != 0) {
    CHECK(errno == EINPROGRESS || errno == EINTR, strerror(errno));
    pollfd pfd = {fd, POLLOUT, 0};
    while ((rc = poll(&pfd, 1, 1000)) < 0 && errno == EINTR) {
    }
    CHECK(rc == 1, "connect did not complete");
    int error = 0;
    socklen_t length = sizeof error;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0,
          strerror(error));
  }
  size_t sent = 0;
  bool sending = true;
  int quiet = 0;
  long long deadline = nowMs() + budgetMs;
  while (nowMs() < deadline) {
    if (sending && sent < request.size()) {
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) sending = false;  // the server left
    }
    bool allSent = !sending || sent == request.size();
    devhost::stepHttpServer(g_server, allSent ? 1 : 0);
    bool got = false;
    char buf[16384];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        result.received.append(buf, static_cast<size_t>(n));
        got = true;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) result.closedByServer = true;
      break;
    }
    if (result.closedByServer) break;
    if (allSent && !untilClosed) quiet = got ? 0 : quiet + 1;
    if (quiet >= kQuietSteps) break;
  }
  close(fd);
  return result;
}

// The server must notice a client that left and free what it held for it.
void checkReleased(const char *after) {
  long long deadline = nowMs() + kReleaseBudgetMs;
  while (devhost::httpConnectionCount(g_server) != 0 && nowMs() < deadline) {
    devhost::stepHttpServer(g_server, 1);
  }
  CHECK(devhost::httpConnectionCount(g_server) == 0,
        std::string("the server let go of every connection ") + after);
}

void checkGoodRequest() {
  Exchange good = exchange(kGoodRequest, kGoodRequestBudgetMs, true);
  CHECK(good.received.rfind("HTTP/1.1 200 ", 0) == 0, "status 200\n" + good.received);
  size_t body = good.received.find("\r\n\r\n");
  CHECK(body != std::string::npos, good.received);
  std::string text = good.received.substr(body + 4);
  cJSON *json = cJSON_ParseWithLength(text.data(), text.size());
  bool object = cJSON_IsObject(json) && json->child != nullptr;
  cJSON_Delete(json);
  CHECK(object, "the status reply is a JSON object\n" + text);
  checkReleased("after the good request");
}

void removeFolder() {
  std::error_code ec;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
}

}  // namespace

extern "C" pid_t fork(void) {
  using ForkFn = pid_t (*)(void);
  static ForkFn realFork = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
  if (devhost::runtime().current != nullptr) {
    errno = EAGAIN;
    return -1;
  }
  return realFork();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/http_fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", strerror(errno));
  g_folder = pattern;
  atexit(removeFolder);

  devhost::HostOptions options;
  options.command = "serve";
  options.storePath = g_folder + "/store.json";
  options.modulePath = IPV6_FUZZ_MODULE;
  options.reset = true;
  // The router's init script reads the save's settings once its commit lands, and here no
  // committer is forked: it would wait for each apply in vain. The apply is the host's part.
  options.initScript = "/bin/true";
  std::string error;
  if (!devhost::setUpHost(options, &error)) fail("the host sets up", error);
  devhost::ServeOptions serve;
  serve.listen = "127.0.0.1:0";
  serve.webDir = IPV6_DEVHOST_WEB_DIR;
  std::string shown;
  g_server = devhost::startHttpServer(serve, &shown);
  if (g_server == nullptr) fail("the server starts", serve.listen);
  unsigned port = static_cast<unsigned>(atoi(shown.substr(shown.rfind(':') + 1).c_str()));
  memset(&g_address, 0, sizeof g_address);
  g_address.sin_family = AF_INET;
  g_address.sin_port = htons(static_cast<uint16_t>(port));
  g_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  g_log = dup(2);
  g_silence = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_log < 0 || g_silence < 0) fail("descriptors for the log", strerror(errno));
  fcntl(g_log, F_SETFD, FD_CLOEXEC);
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(g_log)));
  if (getenv("HTTP_FUZZ_LOG") != nullptr) g_silence = g_log;

  dup2(g_silence, 2);
  checkGoodRequest();
  dup2(g_log, 2);
  std::string listing;
  g_descriptors = openDescriptors(&listing);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string request(reinterpret_cast<const char *>(data), size);
  dup2(g_silence, 2);
  exchange(request, kInputBudgetMs, false);
  checkReleased("after the input");
  checkGoodRequest();
  // Counted with standard error back where it was when the first count was taken.
  dup2(g_log, 2);
  std::string listing;
  int descriptors = openDescriptors(&listing);
  CHECK(descriptors == g_descriptors, std::to_string(descriptors) + " descriptors now, " +
                                          std::to_string(g_descriptors) +
                                          " after the first request:\n" + listing);
  return 0;
}
