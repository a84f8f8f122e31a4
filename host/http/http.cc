#include "host/http/http.h"

#include <errno.h>
#include <limits.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/common/clock.h"
#include "host/common/text.h"
#include "host/http/http_reply.h"
#include "host/http/request_intake.h"
#include "host/http/request_policy.h"
#include "host/http/static_files.h"
#include "host/runs/dispatch.h"
#include "host/runs/router.h"
#include "host/runs/trace.h"
#include "host/store/commits.h"

namespace devhost {
namespace {

// Far more than a browser opens, so that clients holding connections open slowly leave room
// for the others; each costs libmicrohttpd's per-connection memory (32 KiB) while it lasts.
constexpr unsigned kMaxConnections = 256;
// Well above the host's own limits on the request head (request_intake.h), so that
// libmicrohttpd itself meets the same faults only beyond them (library_answers.h).
constexpr size_t kConnectionMemoryBytes = 128 * 1024;

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) {
  g_stop = 1;
}

// Caught rather than ignored: an ignored signal stays ignored across exec, and the commands
// and daemons the handlers start must see SIGPIPE as any program does.
void onBrokenPipe(int) {}

struct Server {
  std::string webRoot;  // real path of the web folder, "" when there is none
  ListenAddress listen;
  std::string shownAddress;  // ADDR:PORT as bound
  ConnectionClocks clocks;
};

void *onUri(void *cls, const char *uri, MHD_Connection *c) {
  if (ConnectionClock *clock = clockOf(static_cast<Server *>(cls)->clocks, c))
    clock->requestBegun = true;
  Request *r = new Request;
  r->rawUri = uri == nullptr ? "" : uri;
  r->rawUriAt = uri;
  r->rawUriLength = r->rawUri.size();
  return r;
}

void onCompleted(void *cls, MHD_Connection *c, void **reqCls, MHD_RequestTerminationCode) {
  delete static_cast<Request *>(*reqCls);
  *reqCls = nullptr;
  // A connection kept alive has the whole deadline again for its next request.
  if (ConnectionClock *clock = clockOf(static_cast<Server *>(cls)->clocks, c)) {
    clock->deadlineMs = monotonicMs() + kRequestDeadlineMs;
    clock->requestBegun = false;
  }
}

void onConnection(void *cls, MHD_Connection *c, void **, MHD_ConnectionNotificationCode code) {
  Server &server = *static_cast<Server *>(cls);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    server.clocks.erase(c);
    return;
  }
  const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  ConnectionClock &clock = server.clocks[c];
  clock.fd = info == nullptr ? -1 : info->connect_fd;
  clock.deadlineMs = monotonicMs() + kRequestDeadlineMs;
}

// libmicrohttpd's own messages quote what clients sent: escaped like every other log line.
void onLibraryMessage(void *, const char *format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Its words on a page of its own that the host answers in its place (library_answers.cc),
  // which logs its own line for it instead.
  if (line.rfind("Error processing request (HTTP response code is ", 0) == 0 ||
      line.rfind("Closing connection (failed to queue error response)", 0) == 0)
    return;
  logLine(escapeControls(line) + "\n");
}

MHD_Result serveHandler(Request *r, MHD_Connection *c, const char *method, const char *url,
                        const std::string &name) {
  bool isGet = strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0;
  bool isPost = strcmp(method, "POST") == 0;
  if (findHandler(name) == nullptr) {
    return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "unknown handler \"" + name + "\"");
  }
  bool getHandler = isGetHandlerName(name);
  if (!isPost && !(isGet && getHandler)) {
    std::string why =
        getHandler ? name + " takes GET or POST" : name + " changes settings: use POST";
    return respondError(c, method, url, MHD_HTTP_METHOD_NOT_ALLOWED, why,
                        getHandler ? "GET, HEAD, POST" : "POST");
  }
  if (!getHandler) {
    const char *origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
    const char *referer =
        origin != nullptr ? nullptr : MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Referer");
    std::string problem = crossOriginProblem(
        origin, referer, MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST));
    if (!problem.empty()) return respondError(c, method, url, MHD_HTTP_FORBIDDEN, problem);
  }
  if (r->urlencoded) {
    r->bodyCheck.finish();
    if (r->bodyCheck.fault != nullptr) r->fail(MHD_HTTP_BAD_REQUEST, r->bodyCheck.fault);
  }
  // Destroyed whether or not the request already failed: it owns its buffer.
  if (r->post != nullptr && MHD_destroy_post_processor(r->post) != MHD_YES) {
    r->fail(MHD_HTTP_BAD_REQUEST, "malformed form body");
  }
  r->post = nullptr;
  RequestVars vars;
  bool nulInQuery = false;
  std::pair<RequestVars *, bool *> sink(&vars, &nulInQuery);
  MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, onQueryArg, &sink);
  if (nulInQuery) r->fail(MHD_HTTP_BAD_REQUEST, "a variable holds a NUL byte");
  if (r->failStatus != 0) return respondError(c, method, url, r->failStatus, r->failMessage);
  // A variable in both places takes the body's value, as a form post overrides its action URL.
  for (const auto &[key, value] : r->bodyVars) vars[key] = value;

  // A commit that failed since the last request is taken back before this one reads.
  for (const std::string &line : settleCommits()) logLine(line);
  std::string refusal = runRefusal(name);
  if (!refusal.empty())
    return respondError(c, method, url, MHD_HTTP_INTERNAL_SERVER_ERROR, refusal);
  CallRecord record = runHandler(name, vars);
  noteCommit(record);
  // What the handler's reply cannot say: whether the init script of its apply sequence
  // succeeded, and whether the working copy the reply comes from is committed.
  // The generations let a page tell a commit that failed (the store file never reached the
  // generation its save was given) from another page's change.
  const char *copy = workingCopyState();
  Headers extra = {
      {"X-Devhost-Working-Copy", copy},
      {"X-Devhost-Stored-Generation", std::to_string(storeFileGeneration(runtime().storePath))}};
  if (strcmp(copy, "uncommitted") == 0)
    extra.emplace_back("X-Devhost-Uncommitted", uncommittedItems());
  if (!record.initRuns.empty()) {
    extra.emplace_back("X-Devhost-Init-Status", std::to_string(record.initRuns.back().status));
    extra.emplace_back("X-Devhost-Commit-Generation", std::to_string(runtime().store.generation()));
    std::string report = applyReport(record.initRuns.back().output);
    if (!report.empty()) extra.emplace_back("X-Devhost-Apply-Report", report);
  }
  unsigned status;
  MHD_Result result;
  if (record.reply == ReplyKind::kGet) {
    status = MHD_HTTP_OK;
    result = respondJson(c, status, record.getJson, nullptr, extra);
  } else if (record.reply == ReplyKind::kSet) {
    status = MHD_HTTP_OK;
    result = respondJson(c, status, setReplyText(record), nullptr, extra);
  } else if (record.result == 0) {
    status = MHD_HTTP_NO_CONTENT;
    result = respond(c, status, "", nullptr, nullptr, extra);
  } else {
    status = MHD_HTTP_INTERNAL_SERVER_ERROR;
    result = respondJson(c, status, noReplyErrorText(record), nullptr, extra);
  }
  logRequest(method, url, status);
  logLine(formatTrace(record));
  return result;
}

MHD_Result onAccess(void *cls, MHD_Connection *c, const char *url, const char *method,
                    const char *version, const char *upload, size_t *uploadSize, void **reqCls) {
  Server &server = *static_cast<Server *>(cls);
  Request *r = static_cast<Request *>(*reqCls);
  if (r == nullptr) {
    r = new Request;
    *reqCls = r;
  }
  if (!r->started) {
    r->started = true;
    startRequest(server.listen, server.shownAddress, r, c, method, version);
    if (r->answerAtOnce) {
      // Answered before the body is read; the server drops the connection afterwards.
      r->replied = true;
      if (ConnectionClock *clock = clockOf(server.clocks, c)) clock->deadlineMs = 0;
      return respondError(c, method, url, r->failStatus, r->failMessage);
    }
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    if (!r->replied) consumeBody(r, upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (r->replied) return MHD_YES;
  r->replied = true;
  if (ConnectionClock *clock = clockOf(server.clocks, c)) clock->deadlineMs = 0;
  if (!r->refusal.empty()) return respondError(c, method, url, MHD_HTTP_FORBIDDEN, r->refusal);
  // Where a head is faulty, what follows it on the connection may not be where the next
  // request begins (a NUL line ends libmicrohttpd's head early): the connection ends.
  if (r->headStatus != 0) {
    return respondError(c, method, url, r->headStatus, r->headMessage, nullptr,
                        {{"Connection", "close"}});
  }
  std::string path = url;
  if (path.rfind("/api/", 0) == 0) return serveHandler(r, c, method, url, path.substr(5));
  if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) {
    return respondError(c, method, url, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET serves files",
                        "GET, HEAD");
  }
  return serveStatic(server.webRoot, c, method, url);
}

// libmicrohttpd says only that it failed: binding once more here gives the reason.
std::string bindProblem(const ListenAddress &listen) {
  int fd = socket(listen.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return strerror(errno);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t size = listen.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int failed = bind(fd, reinterpret_cast<const sockaddr *>(&listen.socket), size);
  int err = errno;
  close(fd);
  if (failed == 0) return "libmicrohttpd could not start";
  if (err == EADDRINUSE) {
    return "port " + std::to_string(listenPort(listen)) +
           " is in use by another program; give another with --listen " + listen.shownHost +
           ":PORT (port 0 picks a free one)";
  }
  return strerror(err);
}

}  // namespace

struct HttpServer {
  Server server;
  MHD_Daemon *daemon = nullptr;
};

HttpServer *startHttpServer(const ServeOptions &options, std::string *shownAddress,
                            bool *malformed) {
  ListenAddress listen;
  bool wellFormed = parseListen(options.listen, &listen);
  if (malformed != nullptr) *malformed = !wellFormed;
  if (!wellFormed) {
    fprintf(stderr, "ipv6-devhost: --listen wants ADDR:PORT or [ADDR6]:PORT, not \"%s\"\n",
            escapeControls(options.listen).c_str());
    return nullptr;
  }
  HttpServer *http = new HttpServer;
  http->server.listen = listen;
  char resolved[PATH_MAX];
  if (!options.webDir.empty() && realpath(options.webDir.c_str(), resolved) != nullptr) {
    http->server.webRoot = resolved;
  } else {
    fprintf(stderr, "ipv6-devhost: no web folder at %s; serving /api/ only\n",
            escapeControls(options.webDir).c_str());
  }
  // A client that leaves before its reply is written must not end the host.
  struct sigaction pipe;
  memset(&pipe, 0, sizeof pipe);
  pipe.sa_handler = onBrokenPipe;
  sigaction(SIGPIPE, &pipe, nullptr);

  Server *server = &http->server;
  unsigned flags = MHD_USE_ERROR_LOG | MHD_USE_AUTO | (listen.ipv6 ? MHD_USE_IPv6 : 0);
  http->daemon = MHD_start_daemon(
      flags, listenPort(listen), nullptr, nullptr, onAccess, server, MHD_OPTION_EXTERNAL_LOGGER,
      onLibraryMessage, nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&listen.socket),
      MHD_OPTION_URI_LOG_CALLBACK, onUri, server, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, server,
      MHD_OPTION_NOTIFY_CONNECTION, onConnection, server, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kConnectionMemoryBytes, MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(30),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_END);
  if (http->daemon == nullptr) {
    fprintf(stderr, "ipv6-devhost: cannot listen on %s: %s\n",
            escapeControls(options.listen).c_str(), escapeControls(bindProblem(listen)).c_str());
    delete http;
    return nullptr;
  }
  const MHD_DaemonInfo *info = MHD_get_daemon_info(http->daemon, MHD_DAEMON_INFO_BIND_PORT);
  unsigned port = info == nullptr ? 0 : info->port;
  server->shownAddress = listen.shownHost + ":" + std::to_string(port);
  if (shownAddress != nullptr) *shownAddress = server->shownAddress;
  return http;
}

void stepHttpServer(HttpServer *http, int timeoutMs) {
  MHD_run_wait(http->daemon, timeoutMs);
  enforceDeadlines(http->server.clocks);
}

unsigned httpConnectionCount(const HttpServer *http) {
  const MHD_DaemonInfo *info =
      MHD_get_daemon_info(http->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info == nullptr ? 0 : info->num_connections;
}

void stopHttpServer(HttpServer *http) {
  MHD_stop_daemon(http->daemon);
  delete http;
}

int serveHttp(const ServeOptions &options) {
  std::string shown;
  struct sigaction stop;
  memset(&stop, 0, sizeof stop);
  stop.sa_handler = onStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  bool malformed = false;
  HttpServer *http = startHttpServer(options, &shown, &malformed);
  // A malformed address is a usage fault (2); one that cannot be bound a failure (1).
  if (http == nullptr) return malformed ? 2 : 1;
  printf("ipv6-devhost: serving http://%s/ (Ctrl-C stops)\n", shown.c_str());
  fflush(stdout);

  while (g_stop == 0) {
    stepHttpServer(http, 500);
    // Logged as soon as the last committer has ended, not only at the next request.
    for (const std::string &line : settleCommits()) logLine(line);
  }
  stopHttpServer(http);
  fprintf(stderr, "ipv6-devhost: stopped\n");
  return 0;
}

}  // namespace devhost
