// Fixed paths of the module. When the environment variable IPV6_MODULE_ROOT is set and not
// empty, each path is resolved under that directory, read afresh at every call; otherwise the
// path is exactly the constant.
#ifndef IPV6_PLATFORM_PATHS_H_
#define IPV6_PLATFORM_PATHS_H_

#include <stddef.h>

constexpr const char kIfInet6Path[] = "/proc/net/if_inet6";
constexpr const char kIPv6RoutePath[] = "/proc/net/ipv6_route";
constexpr const char kResolvConfPath[] = "/var/dnsmasq_resolv.conf";
constexpr const char kDhcp6sConfPath[] = "/var/dhcp6s.conf";

// Size of a buffer that holds any resolved path.
constexpr size_t kPathBufferSize = 512;

// Writes the resolved form of |path| into |out| and returns |out|; returns null when the result
// does not fit, so the caller treats the file as one that cannot be opened.
const char *resolvePath(const char *path, char *out, size_t outSize);

#endif  // IPV6_PLATFORM_PATHS_H_
