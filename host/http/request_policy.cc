#include "host/http/request_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/text.h"

namespace devhost {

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
std::string crossOriginProblem(const char *origin, const char *referer, const char *host) {
  if (origin != nullptr) referer = nullptr;
  if (origin == nullptr && referer == nullptr) return "";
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

}  // namespace devhost
