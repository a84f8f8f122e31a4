// The DHCPv6 server record's texts, in the order they are read from the request and written to
// the server file, each with the check a request text must pass.
#ifndef IPV6_WRITERS_SET_DHCPV6S_CFG_ROWS_H_
#define IPV6_WRITERS_SET_DHCPV6S_CFG_ROWS_H_

#include <stddef.h>
#include <stdint.h>

#include "module/named_rows.h"
#include "platform/items.h"

namespace dhcp6s_rows {

enum Check : uint8_t {
  kAddrList,  // empty, or addresses separated by single blanks
  kIfName,    // empty (stored as "br0"), or an interface name
  kAddr,      // empty, or one address
};

struct Row {
  const char *variable;
  Check check;
  uint8_t width;    // of the field
  uint16_t offset;  // of the field in Dhcp6sCfgRecord

  struct Packed {
    uint16_t name;
    uint16_t offset;
    uint8_t width;
    Check check;
  };
  constexpr const char *nameText() const { return variable; }
  constexpr Packed pack(uint16_t name) const { return {name, offset, width, check}; }
};
static_assert(sizeof(Row::Packed) == 6);

constexpr Row kTextRows[] = {
    {.variable = "dnsaddr", .check = kAddrList, IPV6_ROW_FIELD(Dhcp6sCfgRecord, dnsaddr, 0)},
    {.variable = "interfacenameds",
     .check = kIfName,
     IPV6_ROW_FIELD(Dhcp6sCfgRecord, interfaceName, 0)},
    {.variable = "addrPoolStart",
     .check = kAddr,
     IPV6_ROW_FIELD(Dhcp6sCfgRecord, addrPoolStart, 0)},
    {.variable = "addrPoolEnd", .check = kAddr, IPV6_ROW_FIELD(Dhcp6sCfgRecord, addrPoolEnd, 0)},
};
constexpr size_t kTextCount = sizeof kTextRows / sizeof kTextRows[0];

}  // namespace dhcp6s_rows

#endif  // IPV6_WRITERS_SET_DHCPV6S_CFG_ROWS_H_
