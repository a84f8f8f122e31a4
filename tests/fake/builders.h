// Builders of what the tests put in the store and the kernel tables, one of each, shared by the
// unit tests, the dlopen test, the fuzz targets and the benchmark.
#ifndef IPV6_TESTS_FAKE_BUILDERS_H_
#define IPV6_TESTS_FAKE_BUILDERS_H_

#include <stdint.h>

#include <string>

#include "platform/items.h"

namespace fake {

// The table text of the unspecified address, 32 zeros.
extern const std::string kZeroAddr;

// An address record holding |address| (any form inet_pton takes: "2001:db8::1") and
// |prefixLen|. An address inet_pton refuses stops the program.
Ipv6AddrRecord addrRecord(const char *address, int32_t prefixLen);

// One /proc/net/if_inet6 line in the kernel's layout: |address| as 32 hexadecimal digits, the
// interface index 02, |prefixHex| (the prefix length in hexadecimal, "40" for 64), scope 00,
// |flagsHex| (the low byte of the address flags, 80 for permanent) and the interface name.
std::string ifInet6Line(const std::string &address, const std::string &prefixHex,
                        const std::string &dev, const std::string &flagsHex = "80");

// One /proc/net/ipv6_route line: |dst|/|dstLenHex| via |nextHop| on |dev|, metric 0x400, flags
// 00000003 (UP, GATEWAY) as a static route has them.
std::string routeLine(const std::string &dst, const std::string &nextHop, const std::string &dev,
                      const std::string &dstLenHex = "00");

// A router advertisement record in which every field holds a value of its own (flags above 1,
// the largest numbers of their widths), the first entry a /64 on br0's prefix and the second
// another, so a test sees each field land in its own place.
RadvdCfgRecord radvdRecord();

}  // namespace fake

#endif  // IPV6_TESTS_FAKE_BUILDERS_H_
