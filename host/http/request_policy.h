// Which requests the HTTP front end takes from whom: the Host it answers to, the pages a
// setting may be saved from, and the address it listens on. Pure functions of the texts a
// request carries, so that each rule can be checked case by case.
#ifndef IPV6_HOST_HTTP_REQUEST_POLICY_H_
#define IPV6_HOST_HTTP_REQUEST_POLICY_H_

#include <stdint.h>
#include <sys/socket.h>

#include <string>

namespace devhost {

// Where the server listens, parsed once from --listen.
struct ListenAddress {
  sockaddr_storage socket;
  bool ipv6 = false;
  bool wildcard = false;  // 0.0.0.0 or ::
  std::string shownHost;  // "127.0.0.1" or "[::1]"
};

// Splits "host", "host:port", "[v6]" or "[v6]:port" into the host (lowercased, brackets
// kept) and the port ("" when none). False when it is none of these.
bool splitAuthority(const std::string &authority, std::string *host, std::string *port);

// True for a Host header the server answers: a loopback name, the listen address, or with a
// wildcard listen address any address literal.
bool acceptsHost(const ListenAddress &listen, const std::string &header);

// "host:port" of an http or https URL (an Origin, a Referer), the scheme's port when it names
// none; "" for anything else, "null" included.
std::string urlAuthority(const std::string &url);

// Why a set request with these headers (each null when absent; |referer| is not looked at when
// there is an Origin) is refused as coming from another origin's page, or "".
std::string crossOriginProblem(const char *origin, const char *referer, const char *host);

// Parses ADDR:PORT or [ADDR6]:PORT into |listen|. False when it is neither.
bool parseListen(const std::string &text, ListenAddress *listen);

// The port of |listen|, in host order.
uint16_t listenPort(const ListenAddress &listen);

}  // namespace devhost

#endif  // IPV6_HOST_HTTP_REQUEST_POLICY_H_
