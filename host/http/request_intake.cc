#include "host/http/request_intake.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "host/common/clock.h"
#include "host/common/text.h"
#include "host/http/http.h"
#include "host/http/http_reply.h"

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

// Where a part of the request head lies in libmicrohttpd's buffer, and what it is.
struct HeadPiece {
  enum Kind { kMethod, kTarget, kVersion, kName, kValue };
  const char *at;
  size_t size;
  Kind kind;
};

struct HeaderScan {
  int hosts = 0;
  int origins = 0;
  int referers = 0;
  size_t bytes = 0;
  const char *fault = nullptr;
  std::vector<HeadPiece> pieces;  // names and values
};

MHD_Result scanHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                      size_t valueSize) {
  HeaderScan *scan = static_cast<HeaderScan *>(cls);
  if (key == nullptr) return MHD_YES;
  scan->bytes += keySize + valueSize + 4;  // ": " and the line end
  scan->pieces.push_back({key, keySize, HeadPiece::kName});
  scan->pieces.push_back({value == nullptr ? key + keySize : value,
                          value == nullptr ? 0 : valueSize, HeadPiece::kValue});
  if (keySize == 4 && strncasecmp(key, "host", 4) == 0) ++scan->hosts;
  if (keySize == 6 && strncasecmp(key, "origin", 6) == 0) ++scan->origins;
  if (keySize == 7 && strncasecmp(key, "referer", 7) == 0) ++scan->referers;
  // A NUL would cut the value short for whoever reads it as a C string.
  if (scan->fault == nullptr &&
      (hasControlByte(key, keySize) || (value != nullptr && hasControlByte(value, valueSize)))) {
    scan->fault = "a header holds a NUL or another control byte";
  }
  return MHD_YES;
}

constexpr const char *kNulInTarget = "the request target holds a NUL byte";
constexpr const char *kNulInHeader = "a header holds a NUL or another control byte";

// Whether the |size| bytes at |text| are all blanks: spaces, or with |tabs| tabs too.
bool onlyBlanks(const char *text, size_t size, bool tabs) {
  return std::all_of(text, text + size, [tabs](char c) { return c == ' ' || (tabs && c == '\t'); });
}

// Whether |size| bytes at |gap| are what libmicrohttpd leaves of line ends alone: each line
// end, CR LF or a bare LF, becomes one NUL a byte, so |lines| of them are |lines| to twice as
// many NULs.
bool isLineEnds(const char *gap, size_t size, size_t lines) {
  return size >= lines && size <= 2 * lines &&
         std::all_of(gap, gap + size, [](char c) { return c == '\0'; });
}

// libmicrohttpd hands the target and the header values on as C strings, cut at a raw NUL. It
// keeps them where they were received and writes a NUL in place of exactly these separators:
// the first space after the method (more spaces stay), the last space before the version, the
// colon after a header name (the blanks after it stay), and the CR and LF of every line end.
// So between the parts of a head it passed on, every byte is known, and a raw NUL shows as one
// NUL more than those, or as a part cut short. Only a NUL just before a bare LF looks as the CR
// of a CR LF would; what the host and the module read is then the same as without it. A folded
// header (a line starting with a blank continues the one before) is the one thing that moves a
// part out of the buffer: it is refused too. Returns the fault, or nullptr.
const char *headFault(MHD_Connection *c, const Request *r, const char *method, const char *version,
                      const HeaderScan &headers) {
  const MHD_ConnectionInfo *info =
      MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (info == nullptr || method == nullptr || version == nullptr || r->rawUriAt == nullptr)
    return nullptr;
  const char *start = method;
  const char *end = method + info->header_size;
  std::vector<HeadPiece> pieces = {{method, strlen(method), HeadPiece::kMethod},
                                   {r->rawUriAt, r->rawUriLength, HeadPiece::kTarget},
                                   {version, strlen(version), HeadPiece::kVersion}};
  pieces.insert(pieces.end(), headers.pieces.begin(), headers.pieces.end());
  for (const HeadPiece &piece : pieces) {
    if (piece.at < start || piece.at + piece.size > end)
      return "a header is folded onto a second line";
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const HeadPiece &a, const HeadPiece &b) { return a.at < b.at; });
  for (size_t i = 0; i < pieces.size(); ++i) {
    const HeadPiece &piece = pieces[i];
    const char *gap = piece.at + piece.size;
    const char *next = i + 1 < pieces.size() ? pieces[i + 1].at : end;
    if (next < gap) return kNulInHeader;  // parts overlap: not a head as received
    size_t size = static_cast<size_t>(next - gap);
    bool last = i + 1 == pieces.size();
    switch (piece.kind) {
      case HeadPiece::kMethod:
        if (size == 0 || gap[0] != '\0' || !onlyBlanks(gap + 1, size - 1, false))
          return kNulInTarget;
        break;
      case HeadPiece::kTarget:
        if (size != 1 || gap[0] != '\0') return kNulInTarget;
        break;
      case HeadPiece::kName:
        if (size == 0 || gap[0] != '\0' || !onlyBlanks(gap + 1, size - 1, true))
          return kNulInHeader;
        break;
      case HeadPiece::kVersion:
      case HeadPiece::kValue:
        // After the last line comes the empty line that ends the head.
        if (!isLineEnds(gap, size, last ? 2 : 1)) {
          return piece.kind == HeadPiece::kVersion ? kNulInTarget : kNulInHeader;
        }
        break;
    }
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
  if (const char *fault = headFault(c, r, method, version, headers))
    r->failHead(MHD_HTTP_BAD_REQUEST, fault);
  if (headers.fault != nullptr) r->failHead(MHD_HTTP_BAD_REQUEST, headers.fault);
  if (headers.bytes > kMaxHeaderBytes) {
    r->failHead(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                "request header over the limit of " + std::to_string(kMaxHeaderBytes) + " bytes");
  }
  // HTTP/1.1 asks for exactly one Host; with two, this check and another reader could each
  // take a different one. The same holds for the Origin and Referer a save is judged by (the
  // first of two would be judged, and a later reader might take the other).
  bool http10 = version != nullptr && strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
  if (headers.hosts > 1) r->failHead(MHD_HTTP_BAD_REQUEST, "more than one Host header");
  if (headers.origins > 1) r->failHead(MHD_HTTP_BAD_REQUEST, "more than one Origin header");
  if (headers.referers > 1) r->failHead(MHD_HTTP_BAD_REQUEST, "more than one Referer header");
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
