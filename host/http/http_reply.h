// The HTTP front end's replies and its log lines on standard error, one per request.
#ifndef IPV6_HOST_HTTP_HTTP_REPLY_H_
#define IPV6_HOST_HTTP_HTTP_REPLY_H_

#include <microhttpd.h>

#include <string>
#include <utility>
#include <vector>

namespace devhost {

// Writes |text| to standard error at once.
void logLine(const std::string &text);

// One line per request. The path comes decoded from the client: escaped, so that it can
// neither forge log lines nor drive the terminal.
void logRequest(const char *method, const char *url, unsigned status,
                const std::string &message = "");

using Headers = std::vector<std::pair<std::string, std::string>>;

// Queues |body| with |status|; |contentType| and |allow| are left out when null, and every
// reply says Cache-Control: no-store. MHD_NO when libmicrohttpd cannot take it.
MHD_Result respond(MHD_Connection *c, unsigned status, const std::string &body,
                   const char *contentType, const char *allow = nullptr, const Headers &extra = {});
MHD_Result respondJson(MHD_Connection *c, unsigned status, const std::string &json,
                       const char *allow = nullptr, const Headers &extra = {});
// Logs the request with |message| and answers it with the JSON error form of |message|.
MHD_Result respondError(MHD_Connection *c, const char *method, const char *url, unsigned status,
                        const std::string &message, const char *allow = nullptr,
                        const Headers &extra = {});

}  // namespace devhost

#endif  // IPV6_HOST_HTTP_HTTP_REPLY_H_
