#include "host/http/library_answers.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>

#include "host/common/text.h"
#include "host/http/http.h"
#include "host/http/http_reply.h"
#include "host/http/request_intake.h"
#include "host/runs/trace.h"

namespace devhost {
namespace {

using QueueResponse = MHD_Result (*)(MHD_Connection *, unsigned, MHD_Response *);

// libmicrohttpd's own definition, the one after the host's in the lookup order.
QueueResponse libraryQueue() {
  static const QueueResponse queue =
      reinterpret_cast<QueueResponse>(dlsym(RTLD_NEXT, "MHD_queue_response"));
  return queue;
}

// The message of the JSON error that stands for libmicrohttpd's own answer with |status|.
std::string libraryAnswerMessage(unsigned status) {
  switch (status) {
    // The same faults as the host's own checks, only found earlier: the same words.
    case MHD_HTTP_URI_TOO_LONG:
      return "request target over the limit of " + std::to_string(kMaxTargetBytes) + " bytes";
    case MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE:
      return "request header over the limit of " + std::to_string(kMaxHeaderBytes) + " bytes";
    case MHD_HTTP_HTTP_VERSION_NOT_SUPPORTED:
      return "HTTP version not supported: use HTTP/1.0 or HTTP/1.1";
    case MHD_HTTP_BAD_REQUEST:
      return "malformed request: its request line, a header line, its Content-Length or its "
             "chunked body is not HTTP";
    case MHD_HTTP_CONTENT_TOO_LARGE:  // a Content-Length or chunk size beyond 64 bits
      return "request body over the limit of " + std::to_string(kMaxBodyBytes) + " bytes";
    default: {
      const char *phrase = MHD_get_reason_phrase_for(status);
      return phrase != nullptr && *phrase != '\0' ? phrase : "request refused";
    }
  }
}

}  // namespace

MHD_Result queueOwnResponse(MHD_Connection *c, unsigned status, MHD_Response *response) {
  QueueResponse queue = libraryQueue();
  return queue == nullptr ? MHD_NO : queue(c, status, response);
}

}  // namespace devhost

// libmicrohttpd queues its own answers through its exported MHD_queue_response, and the
// executable's definition comes first in the lookup of the library's own calls too (the host
// is linked with its symbols exported). Every host reply goes through queueOwnResponse, so
// what arrives here is one of libmicrohttpd's pages. The host writes the same status in its
// JSON error form to the client itself and declines the page: libmicrohttpd then closes the
// connection without sending anything of its own. Queueing a JSON reply in the page's place
// would not do: after a malformed or oversized Content-Length, libmicrohttpd 0.9.75 sends the
// head of whatever reply it was given twice.
extern "C" MHD_Result MHD_queue_response(MHD_Connection *connection, unsigned int status_code,
                                         MHD_Response *) {
  using namespace devhost;
  std::string message = libraryAnswerMessage(status_code);
  std::string body = errorText(message);
  const char *phrase = MHD_get_reason_phrase_for(status_code);
  std::string reply = "HTTP/1.1 " + std::to_string(status_code) + " " +
                      (phrase != nullptr ? phrase : "") +
                      "\r\nConnection: close\r\nContent-Type: application/json\r\n"
                      "Cache-Control: no-store\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  const MHD_ConnectionInfo *info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  std::string outcome;
  if (info == nullptr) {
    outcome = " (not sent: the connection has no socket)";
  } else {
    // Nothing else of this request has been written, so the socket's buffer takes these few
    // hundred bytes at once; when it does not, the client gets the connection closed.
    ssize_t sent = send(info->connect_fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(reply.size()))
      outcome = " (not sent whole: connection closed)";
  }
  logLine(escapeControls("request refused before it was read -> " + std::to_string(status_code) +
                         ": " + message + outcome) +
          "\n");
  return MHD_NO;
}
