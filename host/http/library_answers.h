// libmicrohttpd answers some faults of a request head itself, before the host sees the
// request: a head beyond its per-connection memory, an HTTP version it does not speak, a line
// it cannot parse, a malformed Content-Length or chunked body. It sends them as HTML pages of
// its own; the host puts its JSON error form in their place (library_answers.cc).
#ifndef IPV6_HOST_HTTP_LIBRARY_ANSWERS_H_
#define IPV6_HOST_HTTP_LIBRARY_ANSWERS_H_

#include <microhttpd.h>

namespace devhost {

// Queues |response| as the host's own: straight to libmicrohttpd, never replaced.
MHD_Result queueOwnResponse(MHD_Connection *c, unsigned status, MHD_Response *response);

}  // namespace devhost

#endif  // IPV6_HOST_HTTP_LIBRARY_ANSWERS_H_
