#include "host/http.h"

#include <arpa/inet.h>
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
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "host/clock.h"
#include "host/commits.h"
#include "host/dispatch.h"
#include "host/text.h"
#include "host/trace.h"

namespace devhost {
namespace {

constexpr size_t kPostBufferSize = 4096;
// Far more than a browser opens, so that clients holding connections open slowly leave room
// for the others; each costs libmicrohttpd's per-connection memory (32 KiB) while it lasts.
constexpr unsigned kMaxConnections = 256;
// A connection has this long, from its start or from the end of its last reply, to deliver a
// whole request; libmicrohttpd's own timeout starts again with every byte, so a client that
// trickles a byte at a time would keep its connection for ever.
constexpr long long kRequestDeadlineMs = 10 * 1000;
constexpr size_t kMaxStaticFileBytes = 16 * 1024 * 1024;
// A refused body up to this size is still read (and dropped) before the 413, because a client
// still sending when the server closes gets a reset instead of the reply. Beyond it the reply
// goes out at once.
constexpr unsigned long long kMaxDrainedBodyBytes = 8 * 1024 * 1024;
// The request target and the header block the host takes, refused with its own JSON answers
// (414, 431). libmicrohttpd's memory per connection is set well above them, so that its own
// answers to the same faults, HTML pages, are met only by a header block beyond it.
constexpr size_t kMaxTargetBytes = 8 * 1024;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kConnectionMemoryBytes = 128 * 1024;

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) {
  g_stop = 1;
}

// Caught rather than ignored: an ignored signal stays ignored across exec, and the commands
// and daemons the handlers start must see SIGPIPE as any program does.
void onBrokenPipe(int) {}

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
        int digit = hexDigitValue(c);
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
};

struct Request {
  std::string rawUri;
  // Where libmicrohttpd keeps the target as received, and its length as a C string before it
  // decodes the path in place.
  const char *rawUriAt = nullptr;
  size_t rawUriLength = 0;
  bool started = false;
  MHD_PostProcessor *post = nullptr;
  bool urlencoded = false;
  bool unsupportedBody = false;
  size_t bodyBytes = 0;
  EscapeCheck bodyCheck;
  unsigned failStatus = 0;
  std::string failMessage;
  std::string refusal;  // a request the server will not take from this client (403)
  // A request line or header the server takes from no client, answered before anything else.
  unsigned headStatus = 0;
  std::string headMessage;
  bool replied = false;
  bool answerAtOnce = false;
  RequestVars bodyVars;

  ~Request() {
    if (post != nullptr) MHD_destroy_post_processor(post);
  }
  void failHead(unsigned status, const std::string &message) {
    if (headStatus == 0) {
      headStatus = status;
      headMessage = message;
    }
  }
  void fail(unsigned status, const std::string &message) {
    if (failStatus == 0) {
      failStatus = status;
      failMessage = message;
    }
  }
};

// Where the server listens, parsed once from --listen.
struct ListenAddress {
  sockaddr_storage socket;
  bool ipv6 = false;
  bool wildcard = false;  // 0.0.0.0 or ::
  std::string shownHost;  // "127.0.0.1" or "[::1]"
};

struct ConnectionClock {
  int fd = -1;
  long long deadlineMs = 0;  // 0 while a reply is on its way
  bool requestBegun = false;
};

struct Server {
  std::string webRoot;  // real path of the web folder, "" when there is none
  ListenAddress listen;
  std::string shownAddress;  // ADDR:PORT as bound
  std::map<MHD_Connection *, ConnectionClock> clocks;
};

// Splits "host", "host:port", "[v6]" or "[v6]:port" into the host (lowercased, brackets
// kept) and the port ("" when none). False when it is none of these.
bool splitAuthority(const std::string &authority, std::string *host, std::string *port) {
  std::string rest;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    *host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string::npos && authority.find(':', colon + 1) != std::string::npos) {
      return false;
    }
    *host = authority.substr(0, colon);
    rest = colon == std::string::npos ? "" : authority.substr(colon);
  }
  *host = asciiLowercase(*host);
  port->clear();
  if (!rest.empty()) {
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos) {
      return false;
    }
    *port = rest.substr(1);
  }
  return !host->empty();
}

// A Host header the server answers: a loopback name, the listen address, or with a wildcard
// listen address any address literal. A name other than localhost could be any site's, made
// to point here by its DNS (rebinding), and the browser would then read the replies.
bool acceptsHost(const ListenAddress &listen, const std::string &header) {
  std::string host;
  std::string port;
  if (!splitAuthority(header, &host, &port)) return false;
  if (host == "localhost") return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const auto *own = reinterpret_cast<const sockaddr_in *>(&listen.socket);
    return v4.s_addr == htonl(INADDR_LOOPBACK) || listen.wildcard ||
           (!listen.ipv6 && own->sin_addr.s_addr == v4.s_addr);
  }
  in6_addr v6;
  if (host.size() > 2 && host.back() == ']' &&
      inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) {
    const auto *own = reinterpret_cast<const sockaddr_in6 *>(&listen.socket);
    return IN6_IS_ADDR_LOOPBACK(&v6) || listen.wildcard ||
           (listen.ipv6 && IN6_ARE_ADDR_EQUAL(&own->sin6_addr, &v6));
  }
  return false;
}

// "host:port" of an http or https URL (an Origin, a Referer), the scheme's port when it names
// none; "" for anything else, "null" included.
std::string urlAuthority(const std::string &url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return "";
  std::string scheme = asciiLowercase(url.substr(0, sep));
  const char *defaultPort = scheme == "http" ? "80" : scheme == "https" ? "443" : nullptr;
  if (defaultPort == nullptr) return "";
  std::string authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string host;
  std::string port;
  if (authority.find('@') != std::string::npos || !splitAuthority(authority, &host, &port)) {
    return "";
  }
  return host + ":" + (port.empty() ? defaultPort : port);
}

// Why a set request is refused as coming from another origin's page, or "". A browser sends
// Origin with a cross-origin post (a form or fetch in no-cors mode, which needs no consent of
// this server), or at least Referer; a request with neither comes from no page.
std::string crossOriginProblem(MHD_Connection *c) {
  const char *origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
  const char *referer =
      origin != nullptr ? nullptr : MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Referer");
  if (origin == nullptr && referer == nullptr) return "";
  const char *host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  std::string own;
  std::string hostName;
  std::string hostPort;
  if (host != nullptr && splitAuthority(host, &hostName, &hostPort)) {
    own = hostName + ":" + (hostPort.empty() ? "80" : hostPort);
  }
  std::string claimed = urlAuthority(origin != nullptr ? origin : referer);
  if (!own.empty() && claimed == own) return "";
  return std::string("cross-origin request refused: ") +
         (origin != nullptr ? "Origin" : "Referer") + " \"" +
         (origin != nullptr ? origin : referer) + "\" is not a page of http://" +
         (host != nullptr ? host : "(no Host)");
}

ConnectionClock *clockOf(Server &server, MHD_Connection *c) {
  auto it = server.clocks.find(c);
  return it == server.clocks.end() ? nullptr : &it->second;
}

void logLine(const std::string &text) {
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

// One line per request. The path comes decoded from the client: escaped, so that it can
// neither forge log lines nor drive the terminal.
void logRequest(const char *method, const char *url, unsigned status,
                const std::string &message = "") {
  logLine(escapeControls(std::string(method) + " " + url + " -> " + std::to_string(status) +
                         (message.empty() ? "" : ": " + message)) +
          "\n");
}

using Headers = std::vector<std::pair<std::string, std::string>>;

MHD_Result respond(MHD_Connection *c, unsigned status, const std::string &body,
                   const char *contentType, const char *allow = nullptr,
                   const Headers &extra = {}) {
  MHD_Response *response = MHD_create_response_from_buffer(
      body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (contentType != nullptr) MHD_add_response_header(response, "Content-Type", contentType);
  if (allow != nullptr) MHD_add_response_header(response, "Allow", allow);
  for (const auto &[name, value] : extra) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_Result result = MHD_queue_response(c, status, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result respondJson(MHD_Connection *c, unsigned status, const std::string &json,
                       const char *allow = nullptr, const Headers &extra = {}) {
  return respond(c, status, json, "application/json", allow, extra);
}

MHD_Result respondError(MHD_Connection *c, const char *method, const char *url, unsigned status,
                        const std::string &message, const char *allow = nullptr) {
  logRequest(method, url, status, message);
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

void *onUri(void *cls, const char *uri, MHD_Connection *c) {
  if (ConnectionClock *clock = clockOf(*static_cast<Server *>(cls), c)) clock->requestBegun = true;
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
  if (ConnectionClock *clock = clockOf(*static_cast<Server *>(cls), c)) {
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

// Ends the connections whose deadline has passed. libmicrohttpd has no call that closes a
// connection still reading its request, so the socket is shut down under it: the next read
// sees the end and libmicrohttpd closes the connection as if the client had left.
void enforceDeadlines(Server &server) {
  long long now = monotonicMs();
  for (auto &[connection, clock] : server.clocks) {
    if (clock.deadlineMs == 0 || now < clock.deadlineMs || clock.fd < 0) continue;
    shutdown(clock.fd, SHUT_RDWR);
    clock.deadlineMs = 0;
    if (clock.requestBegun) {
      logLine("closed a connection that sent no whole request within " +
              std::to_string(kRequestDeadlineMs / 1000) + " s\n");
    }
  }
}

// libmicrohttpd's own messages quote what clients sent: escaped like every other log line.
void onLibraryMessage(void *, const char *format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  logLine(escapeControls(line) + "\n");
}

bool hasControlByte(const char *text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

struct HeaderScan {
  int hosts = 0;
  size_t bytes = 0;
  const char *fault = nullptr;
  std::vector<std::pair<const char *, size_t>> pieces;  // keys and values where they lie
};

MHD_Result scanHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                      size_t valueSize) {
  HeaderScan *scan = static_cast<HeaderScan *>(cls);
  if (key == nullptr) return MHD_YES;
  scan->bytes += keySize + valueSize + 4;  // ": " and the line end
  scan->pieces.emplace_back(key, keySize);
  if (value != nullptr) scan->pieces.emplace_back(value, valueSize);
  if (keySize == 4 && strncasecmp(key, "host", 4) == 0) ++scan->hosts;
  // A NUL would cut the value short for whoever reads it as a C string.
  if (scan->fault == nullptr &&
      (hasControlByte(key, keySize) || (value != nullptr && hasControlByte(value, valueSize)))) {
    scan->fault = "a header holds a NUL or another control byte";
  }
  return MHD_YES;
}

// libmicrohttpd hands the target and the header values on as C strings, cut at a raw NUL, and
// keeps them where they were received. So every byte of the request head that is not in the
// method, the target, the version, a header name or a value must be a separator (or the NUL
// libmicrohttpd put in one's place); what follows a NUL in any of them is not, unless it is
// separators alone. Returns what the NUL cut, or nullptr.
const char *nulCutPiece(MHD_Connection *c, const Request *r, const char *method,
                        const char *version, const HeaderScan &headers) {
  const MHD_ConnectionInfo *info =
      MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (info == nullptr || method == nullptr || version == nullptr || r->rawUriAt == nullptr)
    return nullptr;
  const char *start = method;
  const char *end = method + info->header_size;
  std::vector<std::pair<const char *, size_t>> pieces = headers.pieces;
  pieces.emplace_back(method, strlen(method));
  pieces.emplace_back(r->rawUriAt, r->rawUriLength);
  pieces.emplace_back(version, strlen(version));
  std::vector<bool> covered(info->header_size, false);
  for (const auto &[at, size] : pieces) {
    // A piece elsewhere (not expected of this libmicrohttpd) leaves nothing to compare with.
    if (at < start || at + size > end) return nullptr;
    for (size_t i = 0; i < size; ++i) covered[static_cast<size_t>(at - start) + i] = true;
  }
  for (size_t i = 0; i < covered.size(); ++i) {
    if (covered[i] || strchr(" \t:\r\n", start[i]) != nullptr) continue;
    return start + i < version ? "the request target holds a NUL byte"
                               : "a header holds a NUL or another control byte";
  }
  return nullptr;
}

void startRequest(const Server &server, Request *r, MHD_Connection *c, const char *method,
                  const char *version) {
  if (hasControlByte(r->rawUri.data(), r->rawUri.size()))
    r->failHead(MHD_HTTP_BAD_REQUEST, "the request target holds a control byte");
  if (r->rawUri.size() > kMaxTargetBytes) {
    r->failHead(MHD_HTTP_URI_TOO_LONG,
                "request target over the limit of " + std::to_string(kMaxTargetBytes) + " bytes");
  }
  HeaderScan headers;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, scanHeader, &headers);
  if (const char *cut = nulCutPiece(c, r, method, version, headers))
    r->failHead(MHD_HTTP_BAD_REQUEST, cut);
  if (headers.fault != nullptr) r->failHead(MHD_HTTP_BAD_REQUEST, headers.fault);
  if (headers.bytes > kMaxHeaderBytes) {
    r->failHead(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                "request header over the limit of " + std::to_string(kMaxHeaderBytes) + " bytes");
  }
  // HTTP/1.1 asks for exactly one Host; with two, this check and another reader could each
  // take a different one.
  bool http10 = version != nullptr && strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
  if (headers.hosts > 1) r->failHead(MHD_HTTP_BAD_REQUEST, "more than one Host header");
  if (headers.hosts == 0 && !http10) r->failHead(MHD_HTTP_BAD_REQUEST, "no Host header");
  const char *host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  // A client that names no host at all (HTTP/1.0) is no browser, and no page can make it one.
  if (host != nullptr && !acceptsHost(server.listen, host)) {
    r->refusal = std::string("Host \"") + host + "\" is not this server: use " +
                 server.shownAddress + ", localhost, 127.0.0.1 or [::1] (any port)";
  }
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
  } else if (memchr(data, '\0', size) != nullptr) {
    // The post processor hands field names on as C strings, so a NUL would cut a name short
    // unseen; values are texts too, so no NUL belongs anywhere in a form body.
    r->fail(MHD_HTTP_BAD_REQUEST, "a field name or value holds a NUL byte");
    return;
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
  logRequest(method, url, MHD_HTTP_OK);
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
  if (!getHandler) {
    std::string problem = crossOriginProblem(c);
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
  CallRecord record = runHandler(name, vars);
  noteCommit(record);
  // What the handler's reply cannot say: whether the init script of its apply sequence
  // succeeded, and whether the working copy the reply comes from is committed.
  Headers extra = {{"X-Devhost-Working-Copy", workingCopyState()}};
  if (!record.initRuns.empty()) {
    extra.emplace_back("X-Devhost-Init-Status", std::to_string(record.initRuns.back().status));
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
    startRequest(server, r, c, method, version);
    if (r->answerAtOnce) {
      // Answered before the body is read; the server drops the connection afterwards.
      r->replied = true;
      if (ConnectionClock *clock = clockOf(server, c)) clock->deadlineMs = 0;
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
  if (ConnectionClock *clock = clockOf(server, c)) clock->deadlineMs = 0;
  if (!r->refusal.empty()) return respondError(c, method, url, MHD_HTTP_FORBIDDEN, r->refusal);
  if (r->headStatus != 0) return respondError(c, method, url, r->headStatus, r->headMessage);
  std::string path = url;
  if (path.rfind("/api/", 0) == 0) return serveHandler(r, c, method, url, path.substr(5));
  if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) {
    return respondError(c, method, url, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET serves files",
                        "GET, HEAD");
  }
  return serveStatic(server, c, method, url);
}

bool parseListen(const std::string &text, ListenAddress *listen) {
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
  sockaddr_storage *addr = &listen->socket;
  memset(addr, 0, sizeof *addr);
  auto *v4 = reinterpret_cast<sockaddr_in *>(addr);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(number));
    listen->ipv6 = false;
    listen->wildcard = v4->sin_addr.s_addr == htonl(INADDR_ANY);
    listen->shownHost = host;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(number));
    listen->ipv6 = true;
    listen->wildcard = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
    listen->shownHost = "[" + host + "]";
  } else {
    return false;
  }
  return true;
}

uint16_t listenPort(const ListenAddress &listen) {
  const sockaddr_storage &addr = listen.socket;
  return ntohs(listen.ipv6 ? reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_port
                           : reinterpret_cast<const sockaddr_in *>(&addr)->sin_port);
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
  enforceDeadlines(http->server);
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
