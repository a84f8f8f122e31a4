// The settings readout's reply, one row per key in key order. Each row reads its item or record
// when it comes, so the table is also the order of the store reads.
#ifndef IPV6_READOUTS_GET_IPV6_CFG_ROWS_H_
#define IPV6_READOUTS_GET_IPV6_CFG_ROWS_H_

#include <stddef.h>
#include <stdint.h>

#include "module/named_rows.h"
#include "platform/items.h"

namespace cfg_rows {

// Items 408 to 411 are read into buffers of twice their capacity, the others into buffers of
// exactly their capacity.
constexpr uint8_t kStaticTextSize = 128;
constexpr uint8_t kTextSize = 64;

// Every record the reply shows, each read whole into its place when its kRecord row comes.
struct IPV6_PACKED Records {
  Tunnel6CfgRecord tunnel;
  Ipv6AddrRecord lanAddr;
  Dhcp6sCfgRecord dhcp6s;
  RadvdCfgRecord radvd;
  Ipv6AddrRecord lanPrefix;
  DnsV6CfgRecord dns;
};

enum Place : uint8_t { kTunnel, kLanAddr, kDhcp6s, kRadvd, kLanPrefix, kDns, kNoRecord };

struct RecordPlace {
  uint16_t id;
  uint16_t at;  // in Records
  uint16_t size;
};
// Indexed by Place.
constexpr RecordPlace kPlaces[] = {
    {MIB_IPV6_TUNNEL6_CFG, offsetof(Records, tunnel), sizeof(Tunnel6CfgRecord)},
    {MIB_IPV6_LAN_ADDR, offsetof(Records, lanAddr), sizeof(Ipv6AddrRecord)},
    {MIB_IPV6_DHCP6S_CFG, offsetof(Records, dhcp6s), sizeof(Dhcp6sCfgRecord)},
    {MIB_IPV6_RADVD_CFG, offsetof(Records, radvd), sizeof(RadvdCfgRecord)},
    {MIB_IPV6_LAN_PREFIX, offsetof(Records, lanPrefix), sizeof(Ipv6AddrRecord)},
    {MIB_IPV6_DNSV6_CFG, offsetof(Records, dns), sizeof(DnsV6CfgRecord)},
};
static_assert(sizeof kPlaces / sizeof kPlaces[0] == kNoRecord);

enum Source : uint8_t {
  kInt,       // integer |item|, signed
  kText,      // text |item| into a cleared buffer of |width| bytes
  kHold,      // integer |item| read now and reported by the next kHeld row
  kHeld,      // the held integer, signed
  kRecord,    // |record| read whole into its place
  kUnsigned,  // unsigned field of |width| bytes at |offset| of |record|
  kSigned,    // signed 32-bit field at |offset| of |record|
  kField,     // text field of |width| bytes at |offset| of |record|, up to its NUL
  kGroups,    // group colon form of the Ipv6AddrRecord |record|
  kDuid,      // the DHCPv6 client identifier from eth1's hardware address
  kLinkType,  // integer |item|: "PPP link" when nonzero
  kLanType,   // "SLAAC" when the byte at |offset| of |record| is exactly 1
  kWanAddr,   // the first global address of the operation mode's WAN interface
  kPassword,  // text |item| into |width| bytes, reported as the mask when not empty
};

struct Row {
  const char *key;  // null for a row that only reads
  Source source;
  uint16_t width = 0;
  Place record = kNoRecord;
  uint16_t offset = 0;  // in |record|
  uint16_t item = 0;

  // Six bytes: the names of the table take 997 of the 1024 characters |name| can reach.
  struct IPV6_PACKED Packed {
    uint64_t name : 10;
    uint64_t source : 4;
    uint64_t record : 3;
    uint64_t item : 13;
    uint64_t offset : 9;
    uint64_t width : 9;
  };
  constexpr const char *nameText() const { return key; }
  constexpr Packed pack(uint16_t name) const {
    return {fitPacked<uint16_t>(name, 10),  fitPacked<uint8_t>(source, 4),
            fitPacked<uint8_t>(record, 3),  fitPacked<uint16_t>(item, 13),
            fitPacked<uint16_t>(offset, 9), fitPacked<uint16_t>(width, 9)};
  }
};
static_assert(sizeof(Row::Packed) == 6);

constexpr uint16_t kEntry0 = offsetof(RadvdCfgRecord, prefix);
constexpr uint16_t kEntry1 = kEntry0 + sizeof(RadvdPrefixEntry);

#define CFG_FIELD(name, how, place, Record, member, base)                         \
  {                                                                               \
    .key = name, .source = how, .width = sizeof(Record::member), .record = place, \
    .offset = static_cast<uint16_t>((base) + offsetof(Record, member))            \
  }
#define CFG_RADVD(name, how, member) CFG_FIELD(name, how, kRadvd, RadvdCfgRecord, member, 0)
#define CFG_ENTRY(name, how, base, member) \
  CFG_FIELD(name, how, kRadvd, RadvdPrefixEntry, member, base)
#define CFG_READ(place) \
  { .key = nullptr, .source = kRecord, .record = place }

constexpr Row kRows[] = {
    {.key = "Enabled", .source = kInt, .item = MIB_IPV6_WAN_ENABLE},
    {.key = "static_mtu", .source = kInt, .item = MIB_IPV6_STATIC_MTU},
    // The origin is read before the tunnel record and reported after it.
    {.key = nullptr, .source = kHold, .item = MIB_IPV6_ORIGIN_TYPE},
    CFG_READ(kTunnel),
    {.key = "WanIPv6Type", .source = kHeld},
    CFG_FIELD("tunnelEnable", kUnsigned, kTunnel, Tunnel6CfgRecord, enabled, 0),
    {.key = "DhcpDuid", .source = kDuid},
    {.key = "dhcpMode", .source = kInt, .item = MIB_IPV6_DHCP_MODE},
    {.key = "ipv6DnsAuto", .source = kInt, .item = MIB_IPV6_DNS_AUTO},
    {.key = "ipv6LinkType", .source = kLinkType, .item = MIB_IPV6_LINK_TYPE},
    {.key = "enable_dhcpv6pd", .source = kInt, .item = MIB_IPV6_DHCP_PD_ENABLE},
    {.key = "enable_dhcpv6RapidCommit", .source = kInt, .item = MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE},
    {.key = "mldproxyDisabled", .source = kInt, .item = MIB_MLD_PROXY_DISABLED},
    {.key = "IPv6Address", .source = kText, .width = kStaticTextSize, .item = MIB_IPV6_STATIC_ADDR},
    {.key = "IPv6Gateway", .source = kText, .width = kStaticTextSize, .item = MIB_IPV6_STATIC_GW},
    {.key = "IPv6DNS1", .source = kText, .width = kStaticTextSize, .item = MIB_IPV6_STATIC_DNS1},
    {.key = "IPv6DNS2", .source = kText, .width = kStaticTextSize, .item = MIB_IPV6_STATIC_DNS2},
    {.key = "RDDNS", .source = kText, .width = kTextSize, .item = MIB_IPV6_AUTO_DNS1},
    {.key = "RDDNS2", .source = kText, .width = kTextSize, .item = MIB_IPV6_AUTO_DNS2},
    CFG_READ(kLanAddr),
    {.key = "LanIPv6Address", .source = kGroups, .record = kLanAddr},
    CFG_FIELD("IPv6LanPrefix", kSigned, kLanAddr, Ipv6AddrRecord, prefixLen, 0),
    CFG_READ(kDhcp6s),
    CFG_READ(kRadvd),
    {.key = "prefix_type", .source = kInt, .item = MIB_IPV6_PREFIX_TYPE},
    CFG_RADVD("LanIPv6Type", kLanType, enabled),
    CFG_FIELD("StartIpv6Address", kField, kDhcp6s, Dhcp6sCfgRecord, addrPoolStart, 0),
    CFG_FIELD("EndIpv6Address", kField, kDhcp6s, Dhcp6sCfgRecord, addrPoolEnd, 0),
    CFG_FIELD("IPv6Dnsaddr", kField, kDhcp6s, Dhcp6sCfgRecord, dnsaddr, 0),
    CFG_FIELD("interfaceNameds", kField, kDhcp6s, Dhcp6sCfgRecord, interfaceName, 0),
    CFG_FIELD("enable_dhcpv6s", kUnsigned, kDhcp6s, Dhcp6sCfgRecord, enabled, 0),
    CFG_READ(kLanPrefix),
    {.key = "LanIPv6Prefix", .source = kGroups, .record = kLanPrefix},
    CFG_FIELD("LanIPv6PrefixLength", kSigned, kLanPrefix, Ipv6AddrRecord, prefixLen, 0),
    CFG_RADVD("enable_radvd", kUnsigned, enabled),
    CFG_RADVD("RadvdInterFaceName", kField, interfaceName),
    CFG_RADVD("MaxRtrAdvInterval", kUnsigned, MaxRtrAdvInterval),
    CFG_RADVD("MinRtrAdvInterval", kUnsigned, MinRtrAdvInterval),
    CFG_RADVD("MinDelayBetweenRAs", kUnsigned, MinDelayBetweenRAs),
    CFG_RADVD("AdvManagedFlag", kUnsigned, AdvManagedFlag),
    CFG_RADVD("AdvOtherConfigFlag", kUnsigned, AdvOtherConfigFlag),
    CFG_RADVD("AdvLinkMTU", kUnsigned, AdvLinkMTU),
    CFG_RADVD("AdvReachableTime", kUnsigned, AdvReachableTime),
    CFG_RADVD("AdvRetransTimer", kUnsigned, AdvRetransTimer),
    CFG_RADVD("AdvCurHopLimit", kUnsigned, AdvCurHopLimit),
    CFG_RADVD("AdvDefaultLifetime", kUnsigned, AdvDefaultLifetime),
    CFG_RADVD("AdvDefaultPreference", kField, AdvDefaultPreference),
    CFG_RADVD("AdvsourceLLAddress", kUnsigned, AdvsourceLLAddress),
    CFG_RADVD("UnicastOnly", kUnsigned, UnicastOnly),
    CFG_ENTRY("Enabled_0", kUnsigned, kEntry0, enabled),
    CFG_ENTRY("Prefix1", kField, kEntry0, Prefix),
    CFG_ENTRY("AdvOnLinkFlag_0", kUnsigned, kEntry0, AdvOnLinkFlag),
    CFG_ENTRY("AdvAutonomousFlag_0", kUnsigned, kEntry0, AdvAutonomousFlag),
    CFG_ENTRY("AdvValidLifetime_0", kUnsigned, kEntry0, AdvValidLifetime),
    CFG_ENTRY("AdvPreferredLifetime_0", kUnsigned, kEntry0, AdvPreferredLifetime),
    CFG_ENTRY("AdvRouterAddr_0", kUnsigned, kEntry0, AdvRouterAddr),
    CFG_ENTRY("if6to4_0", kField, kEntry0, if6to4),
    CFG_ENTRY("Enabled_1", kUnsigned, kEntry1, enabled),
    CFG_ENTRY("Prefix2", kField, kEntry1, Prefix),
    CFG_ENTRY("AdvOnLinkFlag_1", kUnsigned, kEntry1, AdvOnLinkFlag),
    CFG_ENTRY("AdvAutonomousFlag_1", kUnsigned, kEntry1, AdvAutonomousFlag),
    CFG_ENTRY("AdvValidLifetime_1", kUnsigned, kEntry1, AdvValidLifetime),
    CFG_ENTRY("AdvPreferredLifetime_1", kUnsigned, kEntry1, AdvPreferredLifetime),
    CFG_ENTRY("AdvRouterAddr_1", kUnsigned, kEntry1, AdvRouterAddr),
    CFG_ENTRY("if6to4_1", kField, kEntry1, if6to4),
    {.key = "wan_addr6_global", .source = kWanAddr},
    {.key = "pppoe_user", .source = kText, .width = kTextSize, .item = MIB_PPPOE_USER},
    {.key = "pppoe_pass", .source = kPassword, .width = kTextSize, .item = MIB_PPPOE_PASS},
    {.key = "pppoe_mtu", .source = kInt, .item = MIB_PPPOE_MTU},
    // The WAN writer stores these on every save; without them a page could only send back
    // whatever its form holds and would reset them. Read after the keys above, in this order.
    {.key = "pppoe_connection_type", .source = kInt, .item = MIB_PPPOE_CONNECTION_TYPE},
    {.key = "pppoe_op_mode", .source = kInt, .item = MIB_PPPOE_OP_MODE},
    {.key = "pppoe_spec_type", .source = kInt, .item = MIB_PPPOE_SPEC_TYPE},
    {.key = "pppoe_idle_time", .source = kInt, .item = MIB_PPPOE_IDLE_TIME},
    CFG_READ(kDns),
    CFG_FIELD("enable_dnsv6", kUnsigned, kDns, DnsV6CfgRecord, enabled, 0),
    CFG_FIELD("routername", kField, kDns, DnsV6CfgRecord, routerName, 0),
};

#undef CFG_FIELD
#undef CFG_RADVD
#undef CFG_ENTRY
#undef CFG_READ

}  // namespace cfg_rows

#endif  // IPV6_READOUTS_GET_IPV6_CFG_ROWS_H_
