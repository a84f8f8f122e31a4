// Every configuration item the module reads or writes, as a store sees it: id, name, kind of
// value, its size and, for a record, its fields. For whatever takes the store's place (the
// development host and the stand-in platform of the tests, fuzz targets and benchmarks), so that
// an item's capacity and layout are stated once.
#ifndef IPV6_PLATFORM_ITEM_CATALOGUE_H_
#define IPV6_PLATFORM_ITEM_CATALOGUE_H_

#include <stddef.h>

#include "platform/items.h"
#include "platform/record_fields.h"

enum class MibKind { kInt, kText, kRecord };

struct MibItem {
  int id;
  const char *name;
  MibKind kind;
  size_t size;  // 4 for integers, the capacity with the terminator for texts, the record size
  const RecordLayout *layout;  // records only
};

#define IPV6_MIB_INT(id)               \
  MibItem {                            \
    id, #id, MibKind::kInt, 4, nullptr \
  }
#define IPV6_MIB_TEXT(id, capacity)            \
  MibItem {                                    \
    id, #id, MibKind::kText, capacity, nullptr \
  }
#define IPV6_MIB_RECORD(id, Record, layout)            \
  MibItem {                                            \
    id, #id, MibKind::kRecord, sizeof(Record), &layout \
  }

// In id order.
inline constexpr MibItem kMibCatalogue[] = {
    IPV6_MIB_INT(MIB_PPPOE_CONNECTION_TYPE),
    IPV6_MIB_TEXT(MIB_PPPOE_USER, kPppoeTextCapacity),
    IPV6_MIB_TEXT(MIB_PPPOE_PASS, kPppoeTextCapacity),
    IPV6_MIB_INT(MIB_PPPOE_IDLE_TIME),
    IPV6_MIB_INT(MIB_PPPOE_OP_MODE),
    IPV6_MIB_INT(MIB_PPPOE_MTU),
    IPV6_MIB_INT(MIB_OPERATION_MODE),
    IPV6_MIB_RECORD(MIB_IPV6_RADVD_CFG, RadvdCfgRecord, kRadvdCfgLayout),
    IPV6_MIB_RECORD(MIB_IPV6_DNSV6_CFG, DnsV6CfgRecord, kDnsV6CfgLayout),
    IPV6_MIB_RECORD(MIB_IPV6_DHCP6S_CFG, Dhcp6sCfgRecord, kDhcp6sCfgLayout),
    IPV6_MIB_RECORD(MIB_IPV6_TUNNEL6_CFG, Tunnel6CfgRecord, kTunnel6CfgLayout),
    IPV6_MIB_RECORD(MIB_IPV6_LAN_ADDR, Ipv6AddrRecord, kIpv6AddrLayout),
    IPV6_MIB_RECORD(MIB_IPV6_LAN_PREFIX, Ipv6AddrRecord, kIpv6AddrLayout),
    IPV6_MIB_RECORD(MIB_IPV6_WAN_DNS_ADDR, Ipv6AddrRecord, kIpv6AddrLayout),
    IPV6_MIB_INT(MIB_IPV6_ORIGIN_TYPE),
    IPV6_MIB_INT(MIB_IPV6_LINK_TYPE),
    IPV6_MIB_INT(MIB_IPV6_WAN_ENABLE),
    IPV6_MIB_INT(MIB_IPV6_DNS_AUTO),
    IPV6_MIB_INT(MIB_MLD_PROXY_DISABLED),
    IPV6_MIB_INT(MIB_IPV6_DHCP_MODE),
    IPV6_MIB_INT(MIB_IPV6_DHCP_PD_ENABLE),
    IPV6_MIB_INT(MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_ADDR, kIPv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_GW, kIPv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_DNS1, kIPv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_STATIC_DNS2, kIPv6TextCapacity),
    IPV6_MIB_TEXT(MIB_IPV6_AUTO_DNS1, kIPv6TextCapacity),
    IPV6_MIB_INT(MIB_IPV6_PREFIX_TYPE),
    IPV6_MIB_INT(MIB_IPV6_STATIC_MTU),
    IPV6_MIB_TEXT(MIB_IPV6_AUTO_DNS2, kIPv6TextCapacity),
    IPV6_MIB_INT(MIB_PPPOE_SPEC_TYPE),
};
constexpr size_t kMibCatalogueSize = sizeof kMibCatalogue / sizeof kMibCatalogue[0];

// The largest value of any item (DnsV6CfgRecord).
constexpr size_t kMaxMibValueSize = [] {
  size_t max = 0;
  for (const MibItem &item : kMibCatalogue) max = item.size > max ? item.size : max;
  return max;
}();

// The catalogue index of |id|, or -1 when no item has it.
constexpr int mibIndex(int id) {
  for (size_t i = 0; i < kMibCatalogueSize; ++i) {
    if (kMibCatalogue[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Null when no item has |id|.
constexpr const MibItem *findMibItem(int id) {
  int index = mibIndex(id);
  return index < 0 ? nullptr : &kMibCatalogue[index];
}

#undef IPV6_MIB_INT
#undef IPV6_MIB_TEXT
#undef IPV6_MIB_RECORD

#endif  // IPV6_PLATFORM_ITEM_CATALOGUE_H_
