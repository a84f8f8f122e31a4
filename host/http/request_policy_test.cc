// The request policy case by case: which Host names the server answers for each kind of listen
// address, which pages a setting may be saved from, and which --listen texts are addresses.
#include "host/http/request_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace devhost {
namespace {

ListenAddress listenOn(const char *text) {
  ListenAddress listen;
  EXPECT_TRUE(parseListen(text, &listen)) << text;
  return listen;
}

TEST(RequestPolicy, SplitsAuthoritiesAndRefusesWhatIsNone) {
  struct Case {
    const char *authority;
    bool ok;
    const char *host;
    const char *port;
  };
  const Case kCases[] = {
      {"127.0.0.1", true, "127.0.0.1", ""},
      {"LocalHost:8080", true, "localhost", "8080"},
      {"[::1]", true, "[::1]", ""},
      {"[FE80::1]:80", true, "[fe80::1]", "80"},
      {"h:65535", true, "h", "65535"},
      // Five digits at most; the value itself is not judged here.
      {"h:99999", true, "h", "99999"},
      {"h:123456", false, "", ""},
      {"h:", false, "", ""},
      {"h:8o", false, "", ""},
      {"h:+80", false, "", ""},
      {":80", false, "", ""},
      {"", false, "", ""},
      // An IPv6 literal without brackets has colons the port cannot be told from.
      {"::1", false, "", ""},
      {"fe80::1:80", false, "", ""},
      {"[::1", false, "", ""},
      {"[::1]x", false, "", ""},
      {"[::1]:", false, "", ""},
  };
  for (const Case &c : kCases) {
    std::string host;
    std::string port;
    bool ok = splitAuthority(c.authority, &host, &port);
    EXPECT_EQ(ok, c.ok) << c.authority;
    if (ok && c.ok) {
      EXPECT_EQ(host, c.host) << c.authority;
      EXPECT_EQ(port, c.port) << c.authority;
    }
  }
}

TEST(RequestPolicy, AnswersLoopbackNamesTheListenAddressAndWithAWildcardAnyLiteral) {
  struct Case {
    const char *listen;
    const char *host;
    bool accepted;
  };
  const Case kCases[] = {
      {"127.0.0.1:8080", "localhost", true},
      {"127.0.0.1:8080", "LOCALHOST:1", true},
      {"127.0.0.1:8080", "127.0.0.1:8080", true},
      {"127.0.0.1:8080", "127.0.0.1:9999", true},  // any port
      {"127.0.0.1:8080", "[::1]:8080", true},
      {"127.0.0.1:8080", "192.168.1.1:8080", false},
      {"127.0.0.1:8080", "rebind.example:8080", false},
      {"127.0.0.1:8080", "localhost.example", false},
      {"127.0.0.1:8080", "[::ffff:127.0.0.1]", false},
      {"127.0.0.1:8080", "", false},
      // 127.0.0.0/8 is loopback to the kernel, but only 127.0.0.1 is taken as a loopback name.
      {"127.0.0.1:8080", "127.0.0.2", false},
      {"127.0.0.2:8080", "127.0.0.2", true},
      {"192.168.1.1:80", "192.168.1.1", true},
      {"192.168.1.1:80", "192.168.1.2", false},
      {"192.168.1.1:80", "[fe80::1]", false},
      {"0.0.0.0:80", "192.168.1.7", true},
      {"0.0.0.0:80", "[2001:db8::7]:80", true},
      {"0.0.0.0:80", "router.example", false},
      {"[::1]:80", "[::1]", true},
      {"[::1]:80", "127.0.0.1", true},
      {"[2001:db8::1]:80", "[2001:DB8:0::1]:80", true},
      {"[2001:db8::1]:80", "[2001:db8::2]", false},
      // The same four bytes in the other family are not this address.
      {"[::c0a8:101]:80", "192.168.1.1", false},
      {"[::]:80", "[2001:db8::7]", true},
      {"[::]:80", "10.0.0.1", true},
      {"[::]:80", "[::1", false},
      {"[::]:80", "[]", false},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(acceptsHost(listenOn(c.listen), c.host), c.accepted)
        << "listening on " << c.listen << ", Host " << c.host;
  }
}

TEST(RequestPolicy, TakesTheAuthorityOfHttpAndHttpsUrlsOnly) {
  struct Case {
    const char *url;
    const char *authority;
  };
  const Case kCases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"http://127.0.0.1:8080/wan.html?x=1#top", "127.0.0.1:8080"},
      {"http://Router.Example", "router.example:80"},
      {"HTTPS://router.example/", "router.example:443"},
      {"http://[::1]:81/", "[::1]:81"},
      {"http://127.0.0.1?q", "127.0.0.1:80"},
      {"http://127.0.0.1#f", "127.0.0.1:80"},
      {"null", ""},
      {"", ""},
      {"file:///index.html", ""},
      {"ftp://127.0.0.1/", ""},
      {"//127.0.0.1/", ""},
      // Whoever reads the user part as the host would see another one.
      {"http://127.0.0.1:8080@attacker.example/", ""},
      {"http://attacker.example@127.0.0.1:8080/", ""},
      {"http://", ""},
      {"http://:8080/", ""},
  };
  for (const Case &c : kCases) EXPECT_EQ(urlAuthority(c.url), c.authority) << c.url;
}

TEST(RequestPolicy, RefusesASaveFromAnotherOriginsPageInTheseWords) {
  struct Case {
    const char *name;
    const char *origin;
    const char *referer;
    const char *host;
    const char *problem;
  };
  const Case kCases[] = {
      {"neither header", nullptr, nullptr, "127.0.0.1:8080", ""},
      {"neither header nor Host", nullptr, nullptr, nullptr, ""},
      {"own page", "http://127.0.0.1:8080", nullptr, "127.0.0.1:8080", ""},
      {"own page by Referer", nullptr, "http://127.0.0.1:8080/wan.html", "127.0.0.1:8080", ""},
      {"Host without a port is port 80", "http://127.0.0.1", nullptr, "127.0.0.1", ""},
      {"port 80 named or not", "http://127.0.0.1:80", nullptr, "127.0.0.1", ""},
      {"names are caseless", "http://LOCALHOST:8080", nullptr, "localhost:8080", ""},
      {"https is port 443", "https://127.0.0.1", nullptr, "127.0.0.1",
       "cross-origin request refused: Origin \"https://127.0.0.1\" is not a page of "
       "http://127.0.0.1"},
      {"another site", "http://attacker.example", nullptr, "127.0.0.1:8080",
       "cross-origin request refused: Origin \"http://attacker.example\" is not a page of "
       "http://127.0.0.1:8080"},
      {"another port", "http://127.0.0.1:1", nullptr, "127.0.0.1:8080",
       "cross-origin request refused: Origin \"http://127.0.0.1:1\" is not a page of "
       "http://127.0.0.1:8080"},
      {"an opaque origin", "null", nullptr, "127.0.0.1:8080",
       "cross-origin request refused: Origin \"null\" is not a page of http://127.0.0.1:8080"},
      {"Origin is looked at first", "http://attacker.example", "http://127.0.0.1:8080/",
       "127.0.0.1:8080",
       "cross-origin request refused: Origin \"http://attacker.example\" is not a page of "
       "http://127.0.0.1:8080"},
      {"a good Origin hides a bad Referer", "http://127.0.0.1:8080", "http://attacker.example/",
       "127.0.0.1:8080", ""},
      {"another site by Referer", nullptr, "http://attacker.example/a.html", "127.0.0.1:8080",
       "cross-origin request refused: Referer \"http://attacker.example/a.html\" is not a page "
       "of http://127.0.0.1:8080"},
      {"no Host to be the page of", "http://127.0.0.1:8080", nullptr, nullptr,
       "cross-origin request refused: Origin \"http://127.0.0.1:8080\" is not a page of "
       "http://(no Host)"},
      {"a Host that is no authority", "http://a:1", nullptr, "a:1:2",
       "cross-origin request refused: Origin \"http://a:1\" is not a page of http://a:1:2"},
      {"an Origin that is no URL matches no Host", "", nullptr, "127.0.0.1:8080",
       "cross-origin request refused: Origin \"\" is not a page of http://127.0.0.1:8080"},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(crossOriginProblem(c.origin, c.referer, c.host), c.problem) << c.name;
  }
}

TEST(RequestPolicy, ParsesListenAddressesAsTheKernelWillBindThem) {
  struct Case {
    const char *text;
    bool ok;
    int family;
    const char *address;  // as inet_ntop shows what will be bound
    uint16_t port;
    bool wildcard;
    const char *shownHost;
  };
  const Case kCases[] = {
      {"127.0.0.1:8080", true, AF_INET, "127.0.0.1", 8080, false, "127.0.0.1"},
      {"0.0.0.0:0", true, AF_INET, "0.0.0.0", 0, true, "0.0.0.0"},
      {"192.168.1.1:65535", true, AF_INET, "192.168.1.1", 65535, false, "192.168.1.1"},
      {"[::1]:8080", true, AF_INET6, "::1", 8080, false, "[::1]"},
      {"[::]:80", true, AF_INET6, "::", 80, true, "[::]"},
      {"[2001:DB8::1]:80", true, AF_INET6, "2001:db8::1", 80, false, "[2001:DB8::1]"},
      {"127.0.0.1:65536", false, 0, "", 0, false, ""},
      {"127.0.0.1:", false, 0, "", 0, false, ""},
      {"127.0.0.1", false, 0, "", 0, false, ""},
      {"127.0.0.1:80x", false, 0, "", 0, false, ""},
      {"localhost:8080", false, 0, "", 0, false, ""},
      {":8080", false, 0, "", 0, false, ""},
      {"[::1]8080", false, 0, "", 0, false, ""},
      {"[::1:8080", false, 0, "", 0, false, ""},
      {"", false, 0, "", 0, false, ""},
  };
  for (const Case &c : kCases) {
    ListenAddress listen;
    bool ok = parseListen(c.text, &listen);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!ok || !c.ok) continue;
    const auto &socket = listen.socket;
    EXPECT_EQ(socket.ss_family, c.family) << c.text;
    EXPECT_EQ(listen.ipv6, c.family == AF_INET6) << c.text;
    char shown[INET6_ADDRSTRLEN] = "";
    const void *address =
        c.family == AF_INET6
            ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(&socket)->sin6_addr)
            : &reinterpret_cast<const sockaddr_in *>(&socket)->sin_addr;
    inet_ntop(c.family, address, shown, sizeof shown);
    EXPECT_STREQ(shown, c.address) << c.text;
    EXPECT_EQ(listenPort(listen), c.port) << c.text;
    EXPECT_EQ(listen.wildcard, c.wildcard) << c.text;
    EXPECT_EQ(listen.shownHost, c.shownHost) << c.text;
  }
}

}  // namespace
}  // namespace devhost
