// Taking a request in: the limits on its head and body, the checks of its escapes and bytes,
// and the deadline by which a connection must have delivered a whole request.
#ifndef IPV6_HOST_HTTP_REQUEST_INTAKE_H_
#define IPV6_HOST_HTTP_REQUEST_INTAKE_H_

#include <microhttpd.h>
#include <stddef.h>

#include <map>
#include <string>

#include "host/http/request_policy.h"
#include "host/runs/dispatch.h"

namespace devhost {

constexpr size_t kPostBufferSize = 4096;
// A connection has this long, from its start or from the end of its last reply, to deliver a
// whole request; libmicrohttpd's own timeout starts again with every byte, so a client that
// trickles a byte at a time would keep its connection for ever.
constexpr long long kRequestDeadlineMs = 10 * 1000;
// A refused body up to this size is still read (and dropped) before the 413, because a client
// still sending when the server closes gets a reset instead of the reply. Beyond it the reply
// goes out at once.
constexpr unsigned long long kMaxDrainedBodyBytes = 8 * 1024 * 1024;
// The request target and the header block the host takes, refused with its own JSON answers
// (414, 431). libmicrohttpd's memory per connection is set well above them; a head beyond it
// libmicrohttpd refuses itself, answered with the same texts (library_answers.h).
constexpr size_t kMaxTargetBytes = 8 * 1024;
constexpr size_t kMaxHeaderBytes = 16 * 1024;

// Follows %XX escapes across the chunks of a body: a truncated or non-hexadecimal escape is
// malformed, and a NUL byte, raw or escaped, is refused (the module would see a shorter text).
struct EscapeCheck {
  int remaining = 0;
  int value = 0;
  const char *fault = nullptr;

  // Takes the next |size| bytes of the text.
  void feed(const char *data, size_t size);
  // Notes an escape left unfinished at the end of the text.
  void finish();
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

  ~Request();
  // The first fault of the request line or headers is the one answered.
  void failHead(unsigned status, const std::string &message);
  // The first fault of the request is the one answered.
  void fail(unsigned status, const std::string &message);
};

struct ConnectionClock {
  int fd = -1;
  long long deadlineMs = 0;  // 0 while a reply is on its way
  bool requestBegun = false;
};

using ConnectionClocks = std::map<MHD_Connection *, ConnectionClock>;

// Null for a connection the server has not seen open.
ConnectionClock *clockOf(ConnectionClocks &clocks, MHD_Connection *c);

// Ends the connections whose deadline has passed, logging those that had begun a request.
void enforceDeadlines(ConnectionClocks &clocks);

// Checks the request line and headers of |r| as they arrived, once, before its body: the
// faults it finds are set on |r| (failHead, fail, refusal), and its post processor is made.
// |listen| and |shownAddress| are the server's, for the Host check.
void startRequest(const ListenAddress &listen, const std::string &shownAddress, Request *r,
                  MHD_Connection *c, const char *method, const char *version);

// Takes the next piece of |r|'s body: counted against the limit, checked, and handed to its
// post processor while nothing has failed.
void consumeBody(Request *r, const char *data, size_t size);

// A libmicrohttpd value iterator over the query: |cls| is a std::pair<RequestVars *, bool *>,
// the bool set when a key or value holds a NUL byte.
MHD_Result onQueryArg(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                      size_t valueSize);

}  // namespace devhost

#endif  // IPV6_HOST_HTTP_REQUEST_INTAKE_H_
