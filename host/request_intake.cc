#include "host/request_intake.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <vector>

#include "host/clock.h"
#include "host/http.h"
#include "host/http_reply.h"
#include "host/text.h"

namespace devhost {
namespace {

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

}  // namespace

void EscapeCheck::feed(const char *data, size_t size) {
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
void EscapeCheck::finish() {
  if (fault == nullptr && remaining > 0) fault = "malformed percent-encoding";
}

Request::~Request() {
  if (post != nullptr) MHD_destroy_post_processor(post);
}
void Request::failHead(unsigned status, const std::string &message) {
  if (headStatus == 0) {
    headStatus = status;
    headMessage = message;
  }
}
void Request::fail(unsigned status, const std::string &message) {
  if (failStatus == 0) {
    failStatus = status;
    failMessage = message;
  }
}

ConnectionClock *clockOf(ConnectionClocks &clocks, MHD_Connection *c) {
  auto it = clocks.find(c);
  return it == clocks.end() ? nullptr : &it->second;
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

// Ends the connections whose deadline has passed. libmicrohttpd has no call that closes a
// connection still reading its request, so the socket is shut down under it: the next read
// sees the end and libmicrohttpd closes the connection as if the client had left.
void enforceDeadlines(ConnectionClocks &clocks) {
  long long now = monotonicMs();
  for (auto &[connection, clock] : clocks) {
    if (clock.deadlineMs == 0 || now < clock.deadlineMs || clock.fd < 0) continue;
    shutdown(clock.fd, SHUT_RDWR);
    clock.deadlineMs = 0;
    if (clock.requestBegun) {
      logLine("closed a connection that sent no whole request within " +
              std::to_string(kRequestDeadlineMs / 1000) + " s\n");
    }
  }
}

void startRequest(const ListenAddress &listen, const std::string &shownAddress, Request *r,
                  MHD_Connection *c, const char *method, const char *version) {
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
  if (host != nullptr && !acceptsHost(listen, host)) {
    r->refusal = std::string("Host \"") + host + "\" is not this server: use " + shownAddress +
                 ", localhost, 127.0.0.1 or [::1] (any port)";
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

}  // namespace devhost
