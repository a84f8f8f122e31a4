// Every configuration item the module reads or writes, as a store sees it: id, name, kind of
// value and its size. For whatever takes the store's place (the development host, the test,
// fuzzing and benchmark platforms), so that an item's capacity is stated once.
#ifndef IPV6_PLATFORM_ITEM_CATALOGUE_H_
#define IPV6_PLATFORM_ITEM_CATALOGUE_H_

#include <stddef.h>

#include "platform/items.h"

enum class MibKind { kInt, kText, kRecord };

struct MibItem {
  int id;
  const char *name;
  MibKind kind;
  size_t size;  // 4 for integers, the capacity with the terminator for texts, the record size
};

#define IPV6_MIB_INT(id)      \
  MibItem {                   \
    id, #id, MibKind::kInt, 4 \
  }
#define IPV6_MIB_TEXT(id, capacity)   \
  MibItem {                           \
    id, #id, MibKind::kText, capacity \
  }
#define IPV6_MIB_RECORD(id, Record)           \
  MibItem {                                   \
    id, #id, MibKind::kRecord, sizeof(Record) \
  }

// In id order.
constexpr MibItem kMibCatalogue[] = {
    IPV6_MIB_INT(MIB_PPPOE_CONNECTION_TYPE),
    IPV6_MIB_TEXT(MIB_PPPOE_USER, kPppoeTextCapacity),
    IPV6_MIB_TEXT(MIB_PPPOE_PASS, kPppoeTextCapacity),
    IPV6_MIB_INT(MIB_PPPOE_IDLE_TIME),
    IPV6_MIB_INT(MIB_PPPOE_OP_MODE),
    IPV6_MIB_INT(MIB_PPPOE_MTU),
    IPV6_MIB_INT(MIB_OPERATION_MODE),
    IPV6_MIB_RECORD(MIB_IPV6_RADVD_CFG, RadvdCfgRecord),
    IPV6_MIB_RECORD(MIB_IPV6_DNSV6_CFG, DnsV6CfgRecord),
    IPV6_MIB_RECORD(MIB_IPV6_DHCP6S_CFG, Dhcp6sCfgRecord),
    IPV6_MIB_RECORD(MIB_IPV6_TUNNEL6_CFG, Tunnel6CfgRecord),
    IPV6_MIB_RECORD(MIB_IPV6_LAN_ADDR, Ipv6AddrRecord),
    IPV6_MIB_RECORD(MIB_IPV6_LAN_PREFIX, Ipv6AddrRecord),
    IPV6_MIB_RECORD(MIB_IPV6_WAN_DNS_ADDR, Ipv6AddrRecord),
    IPV6_MIB_INT(MIB_IPV6_ORIGIN_TYPE),
    IPV6_MIB_INT(MIB_IPV6_LINK_TYPE),
    IPV6_MIB_INT(MIB_IPV6_WAN_ENABLE),
    IPV6_MIB_INT(MIB_IPV6_DNS_AUTO),
    IPV6_MIB_INT(MIB_MLD_PROXY_DISABLED),
    IPV6_MIB_INT(MIB_IPV6_DHCP_MODE),
    IPV6_MIB_INT(MIB_IPV6_DHCP_PD_ENABLE),
    IPV6_MIB_INT(MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_ADDR, kIpv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_GW, kIpv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_DNS1, kIpv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_DNS2, kIpv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_AUTO_DNS1, kIpv6TextCapacity),
    IPV6_MIB_INT(MIB_IPV6_PREFIX_TYPE),
    IPV6_MIB_INT(MIB_IPV6_STATIC_MTU),
    IPV6_MIB_TEXT(MIB_IPV6_AUTO_DNS2, kIpv6TextCapacity),
    IPV6_MIB_INT(MIB_PPPOE_SPEC_TYPE),
};
constexpr size_t kMibCatalogueSize = sizeof kMibCatalogue / sizeof kMibCatalogue[0];

// The largest value of any item (DnsV6CfgRecord).
constexpr size_t kMaxMibValueSize = [] {
  size_t max = 0;
  for (const MibItem &item : kMibCatalogue) max = item.size > max ? item.size : max;
  return max;
}();

#undef IPV6_MIB_INT
#undef IPV6_MIB_TEXT
#undef IPV6_MIB_RECORD

#endif  // IPV6_PLATFORM_ITEM_CATALOGUE_H_
