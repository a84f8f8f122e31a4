#include "host/http.h"

#include <arpa/inet.h>
#include <limits.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "host/dispatch.h"

namespace devhost {
namespace {

constexpr size_t kPostBufferSize = 4096;
constexpr size_t kMaxStaticFileBytes = 16 * 1024 * 1024;
// A refused body up to this size is still read (and dropped) before the 413, because a client
// still sending when the server closes gets a reset instead of the reply. Beyond it the reply
// goes out at once.
constexpr unsigned long long kMaxDrainedBodyBytes = 8 * 1024 * 1024;

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) {
  g_stop = 1;
}

// Follows %XX escapes across the chunks of a body: a truncated or non-hexadecimal escape is
// malformed, and a NUL byte, raw or escaped, is refused (the module would see a shorter text).
struct EscapeCheck {
  int remaining = 0;
  int value = 0;
  const char *fault = nullptr;

  void feed(const char *data, size_t size) {
    for (size_t i = 0; i < size && fault == nullptr; ++i) {
      char c = data[i];
      if (c == '\0') {
        fault = "a variable holds a NUL byte";
      } else if (remaining > 0) {
        int digit = hexValue(c);
        if (digit < 0) {
          fault = "malformed percent-encoding";
          return;
        }
        value = value * 16 + digit;
        if (--remaining == 0 && value == 0) fault = "a variable holds a NUL byte";
      } else if (c == '%') {
        remaining = 2;
        value = 0;
      }
    }
  }
  void finish() {
    if (fault == nullptr && remaining > 0) fault = "malformed percent-encoding";
  }
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
};

struct Request {
  std::string rawUri;
  bool started = false;
  MHD_PostProcessor *post = nullptr;
  bool urlencoded = false;
  bool unsupportedBody = false;
  size_t bodyBytes = 0;
  EscapeCheck bodyCheck;
  unsigned failStatus = 0;
  std::string failMessage;
  bool replied = false;
  bool answerAtOnce = false;
  RequestVars bodyVars;

  ~Request() {
    if (post != nullptr) MHD_destroy_post_processor(post);
  }
  void fail(unsigned status, const std::string &message) {
    if (failStatus == 0) {
      failStatus = status;
      failMessage = message;
    }
  }
};

struct Server {
  std::string webRoot;  // real path of the web folder, "" when there is none
};

void logLine(const std::string &text) {
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

MHD_Result respond(MHD_Connection *c, unsigned status, const std::string &body,
                   const char *contentType, const char *allow = nullptr) {
  MHD_Response *response = MHD_create_response_from_buffer(
      body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (contentType != nullptr) MHD_add_response_header(response, "Content-Type", contentType);
  if (allow != nullptr) MHD_add_response_header(response, "Allow", allow);
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_Result result = MHD_queue_response(c, status, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result respondJson(MHD_Connection *c, unsigned status, const std::string &json,
                       const char *allow = nullptr) {
  return respond(c, status, json, "application/json", allow);
}

MHD_Result respondError(MHD_Connection *c, const char *method, const char *url, unsigned status,
                        const std::string &message, const char *allow = nullptr) {
  logLine(std::string(method) + " " + url + " -> " + std::to_string(status) + ": " + message +
          "\n");
  return respondJson(c, status, errorText(message), allow);
}

MHD_Result onPostData(void *cls, MHD_ValueKind, const char *key, const char *, const char *,
                      const char *, const char *data, uint64_t off, size_t size) {
  Request *r = static_cast<Request *>(cls);
  if (key == nullptr) return MHD_YES;
  if (memchr(data == nullptr ? "" : data, '\0', data == nullptr ? 0 : size) != nullptr) {
    r->fail(MHD_HTTP_BAD_REQUEST, "a variable holds a NUL byte");
    return MHD_YES;
  }
  std::string &value = r->bodyVars[key];
  if (off == 0) value.clear();
  if (data != nullptr) value.append(data, size);
  return MHD_YES;
}

MHD_Result onQueryArg(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                      size_t valueSize) {
  auto *vars = static_cast<std::pair<RequestVars *, bool *> *>(cls);
  if (key == nullptr) return MHD_YES;
  if (strlen(key) != keySize || (value != nullptr && strlen(value) != valueSize)) {
    *vars->second = true;
    return MHD_YES;
  }
  (*vars->first)[key] = value == nullptr ? "" : std::string(value, valueSize);
  return MHD_YES;
}

void *onUri(void *, const char *uri, MHD_Connection *) {
  Request *r = new Request;
  r->rawUri = uri == nullptr ? "" : uri;
  return r;
}

void onCompleted(void *, MHD_Connection *, void **reqCls, MHD_RequestTerminationCode) {
  delete static_cast<Request *>(*reqCls);
  *reqCls = nullptr;
}

void startRequest(Request *r, MHD_Connection *c) {
  const char *length =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length != nullptr && strtoull(length, nullptr, 10) > kMaxBodyBytes) {
    r->fail(MHD_HTTP_CONTENT_TOO_LARGE,
            "request body over the limit of " + std::to_string(kMaxBodyBytes) + " bytes");
    r->answerAtOnce = strtoull(length, nullptr, 10) > kMaxDrainedBodyBytes;
  }
  const char *type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  r->urlencoded =
      type != nullptr && strncasecmp(type, MHD_HTTP_POST_ENCODING_FORM_URLENCODED,
                                     strlen(MHD_HTTP_POST_ENCODING_FORM_URLENCODED)) == 0;
  if (type != nullptr) r->post = MHD_create_post_processor(c, kPostBufferSize, onPostData, r);
  r->unsupportedBody = r->post == nullptr;

  size_t query = r->rawUri.find('?');
  if (query != std::string::npos) {
    EscapeCheck check;
    check.feed(r->rawUri.data() + query + 1, r->rawUri.size() - query - 1);
    check.finish();
    if (check.fault != nullptr) r->fail(MHD_HTTP_BAD_REQUEST, check.fault);
  }
}

void consumeBody(Request *r, const char *data, size_t size) {
  r->bodyBytes += size;
  if (r->bodyBytes > kMaxBodyBytes) {
    r->fail(MHD_HTTP_CONTENT_TOO_LARGE,
            "request body over the limit of " + std::to_string(kMaxBodyBytes) + " bytes");
  }
  if (r->failStatus != 0) return;
  if (r->unsupportedBody) {
    r->fail(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
            "the body must be application/x-www-form-urlencoded or multipart/form-data");
    return;
  }
  if (r->urlencoded) {
    r->bodyCheck.feed(data, size);
    if (r->bodyCheck.fault != nullptr) {
      r->fail(MHD_HTTP_BAD_REQUEST, r->bodyCheck.fault);
      return;
    }
  }
  if (MHD_post_process(r->post, data, size) != MHD_YES) {
    r->fail(MHD_HTTP_BAD_REQUEST, "malformed form body");
  }
}

const char *contentTypeOf(const std::string &path) {
  static const std::pair<const char *, const char *> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  for (const auto &[suffix, type] : kTypes) {
    size_t n = strlen(suffix);
    if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0) return type;
  }
  return nullptr;
}

MHD_Result serveStatic(const Server &server, MHD_Connection *c, const char *method,
                       const char *url) {
  std::string rel = url;
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  std::stringstream segments(rel);
  std::string segment;
  while (std::getline(segments, segment, '/')) {
    if (segment == "..") return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  }
  if (server.webRoot.empty()) return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  char resolved[PATH_MAX];
  std::string candidate = server.webRoot + rel;
  const char *type = contentTypeOf(rel);
  struct stat st;
  if (type == nullptr || realpath(candidate.c_str(), resolved) == nullptr ||
      strncmp(resolved, (server.webRoot + "/").c_str(), server.webRoot.size() + 1) != 0 ||
      stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxStaticFileBytes) {
    return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  }
  std::ifstream in(resolved, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  if (!in) return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  logLine(std::string(method) + " " + url + " -> 200\n");
  return respond(c, MHD_HTTP_OK, body.str(), type);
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

  CallRecord record = runHandler(name, vars);
  unsigned status;
  MHD_Result result;
  if (record.reply == ReplyKind::kGet) {
    status = MHD_HTTP_OK;
    result = respondJson(c, status, record.getJson);
  } else if (record.reply == ReplyKind::kSet) {
    status = MHD_HTTP_OK;
    result = respondJson(c, status, setReplyText(record));
  } else if (record.result == 0) {
    status = MHD_HTTP_NO_CONTENT;
    result = respond(c, status, "", nullptr);
  } else {
    status = MHD_HTTP_INTERNAL_SERVER_ERROR;
    result = respondJson(c, status, noReplyErrorText(record));
  }
  logLine(std::string(method) + " " + url + " -> " + std::to_string(status) + "\n" +
          formatTrace(record));
  return result;
}

MHD_Result onAccess(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                    const char *upload, size_t *uploadSize, void **reqCls) {
  const Server &server = *static_cast<const Server *>(cls);
  Request *r = static_cast<Request *>(*reqCls);
  if (r == nullptr) {
    r = new Request;
    *reqCls = r;
  }
  if (!r->started) {
    r->started = true;
    startRequest(r, c);
    if (r->answerAtOnce) {
      // Answered before the body is read; the server drops the connection afterwards.
      r->replied = true;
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
  std::string path = url;
  if (path.rfind("/api/", 0) == 0) return serveHandler(r, c, method, url, path.substr(5));
  if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) {
    return respondError(c, method, url, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET serves files",
                        "GET, HEAD");
  }
  return serveStatic(server, c, method, url);
}

bool parseListen(const std::string &text, sockaddr_storage *addr, bool *ipv6, std::string *shown) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  char *end = nullptr;
  unsigned long number = strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number > 65535) return false;
  memset(addr, 0, sizeof *addr);
  auto *v4 = reinterpret_cast<sockaddr_in *>(addr);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(number));
    *ipv6 = false;
    *shown = host;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(number));
    *ipv6 = true;
    *shown = "[" + host + "]";
  } else {
    return false;
  }
  return true;
}

}  // namespace

struct HttpServer {
  Server server;
  MHD_Daemon *daemon = nullptr;
};

HttpServer *startHttpServer(const ServeOptions &options, std::string *shownAddress) {
  sockaddr_storage addr;
  bool ipv6 = false;
  std::string shownHost;
  if (!parseListen(options.listen, &addr, &ipv6, &shownHost)) {
    fprintf(stderr, "ipv6-devhost: --listen wants ADDR:PORT or [ADDR6]:PORT, not \"%s\"\n",
            options.listen.c_str());
    return nullptr;
  }
  HttpServer *http = new HttpServer;
  char resolved[PATH_MAX];
  if (!options.webDir.empty() && realpath(options.webDir.c_str(), resolved) != nullptr) {
    http->server.webRoot = resolved;
  } else {
    fprintf(stderr, "ipv6-devhost: no web folder at %s; serving /api/ only\n",
            options.webDir.c_str());
  }
  // A client that leaves before its reply is written must not end the host.
  signal(SIGPIPE, SIG_IGN);

  unsigned flags = MHD_USE_ERROR_LOG | MHD_USE_AUTO | (ipv6 ? MHD_USE_IPv6 : 0);
  http->daemon =
      MHD_start_daemon(flags, 0, nullptr, nullptr, onAccess, &http->server, MHD_OPTION_SOCK_ADDR,
                       reinterpret_cast<sockaddr *>(&addr), MHD_OPTION_URI_LOG_CALLBACK, onUri,
                       nullptr, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, nullptr,
                       MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(30),
                       MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(64), MHD_OPTION_END);
  if (http->daemon == nullptr) {
    fprintf(stderr, "ipv6-devhost: cannot listen on %s\n", options.listen.c_str());
    delete http;
    return nullptr;
  }
  const MHD_DaemonInfo *info = MHD_get_daemon_info(http->daemon, MHD_DAEMON_INFO_BIND_PORT);
  unsigned port = info == nullptr ? 0 : info->port;
  if (shownAddress != nullptr) *shownAddress = shownHost + ":" + std::to_string(port);
  return http;
}

void stepHttpServer(HttpServer *http, int timeoutMs) {
  MHD_run_wait(http->daemon, timeoutMs);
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
  sockaddr_storage addr;
  bool ipv6 = false;
  std::string shown;
  // A malformed address is a usage fault (2); one that cannot be bound a failure (1).
  bool wellFormed = parseListen(options.listen, &addr, &ipv6, &shown);
  struct sigaction stop;
  memset(&stop, 0, sizeof stop);
  stop.sa_handler = onStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  HttpServer *http = startHttpServer(options, &shown);
  if (http == nullptr) return wellFormed ? 1 : 2;
  printf("ipv6-devhost: serving http://%s/ (Ctrl-C stops)\n", shown.c_str());
  fflush(stdout);

  while (g_stop == 0) stepHttpServer(http, 500);
  stopHttpServer(http);
  fprintf(stderr, "ipv6-devhost: stopped\n");
  return 0;
}

}  // namespace devhost
