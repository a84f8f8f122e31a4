/*
 * Turns a status and a body into a queued libmicrohttpd response, and writes log lines to standard
 * error. The JSON and error forms both end in respond, so its no-store header and its release of
 * the response hold for them too. Only respondError logs by itself.
 */
#include "host/http/http_reply.h"

#include <stdio.h>

#include "host/common/text.h"
#include "host/http/library_answers.h"
#include "host/runs/trace.h"

namespace devhost {

void logLine(const std::string &text) {
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

void logRequest(const char *method, const char *url, unsigned status, const std::string &message) {
  // The line end is added after the escaping, so it stays a real one: "GET /x -> 404: not found".
  logLine(escapeControls(std::string(method) + " " + url + " -> " + std::to_string(status) +
                         (message.empty() ? "" : ": " + message)) +
          "\n");
}

MHD_Result respond(MHD_Connection *c, unsigned status, const std::string &body,
                   const char *contentType, const char *allow, const Headers &extra) {
  // Copied, because sending goes on after this returns, when |body| may be gone.
  MHD_Response *response = MHD_create_response_from_buffer(
      body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (contentType != nullptr) MHD_add_response_header(response, "Content-Type", contentType);
  if (allow != nullptr) MHD_add_response_header(response, "Allow", allow);
  for (const auto &[name, value] : extra) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  MHD_add_response_header(response, "Cache-Control", "no-store");
  // A direct MHD_queue_response call would reach the host's replacement, which declines the
  // response.
  MHD_Result result = queueOwnResponse(c, status, response);
  // Queueing takes its own reference; this drops ours, even when queueing failed.
  MHD_destroy_response(response);
  return result;
}

MHD_Result respondJson(MHD_Connection *c, unsigned status, const std::string &json,
                       const char *allow, const Headers &extra) {
  return respond(c, status, json, "application/json", allow, extra);
}

MHD_Result respondError(MHD_Connection *c, const char *method, const char *url, unsigned status,
                        const std::string &message, const char *allow, const Headers &extra) {
  // Logged first, so the line appears even if queueing then fails.
  logRequest(method, url, status, message);
  return respondJson(c, status, errorText(message), allow, extra);
}

}  // namespace devhost
