// The IPv6 settings pages: every stored IPv6 and PPPoE setting, the DNS service record, the
// DHCPv6 client identifier built from the WAN port's hardware address, and the WAN's first
// global address. The reply is one table of rows in key order; each row reads its item when
// it comes, so the table is also the order of the store reads.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/named_rows.h"
#include "module/reply.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "readouts/readout_common.h"

namespace {

constexpr int kHwAddrKind = 8;
constexpr size_t kDuidSize = 21;
// Items 408 to 411 are read into buffers of twice their capacity, the others into buffers of
// exactly their capacity.
constexpr uint8_t kStaticTextSize = 128;
constexpr uint8_t kTextSize = 64;
// Stands in for a stored password: the page learns that one exists, never what it is.
constexpr char kPasswordMask[] = "********";

// Every record the reply shows, each read whole into its place when its row comes.
struct IPV6_PACKED Records {
  Tunnel6CfgRecord tunnel;
  Ipv6AddrRecord lanAddr;
  Dhcp6sCfgRecord dhcp6s;
  RadvdCfgRecord radvd;
  Ipv6AddrRecord lanPrefix;
  DnsV6CfgRecord dns;
};

enum Op : uint8_t {
  kInt,       // integer item |arg|, signed
  kText,      // text item |arg| into a cleared buffer of |width| bytes
  kHold,      // integer item |arg| read now and reported by the next kHeld row
  kHeld,      // the held integer, signed
  kRecord,    // the record of kPlaces[|width|], read whole into its place
  kUnsigned,  // unsigned field of |width| bytes at Records offset |arg|
  kSigned,    // signed 32-bit field at |arg|
  kField,     // text field of |width| bytes at |arg|, up to its NUL
  kGroups,    // group colon form of the Ipv6AddrRecord at |arg|
  kDuid,      // the DHCPv6 client identifier from eth1's hardware address
  kLinkType,  // integer item |arg|: "PPP link" when nonzero
  kLanType,   // "SLAAC" when the byte at |arg| is exactly 1
  kWanAddr,   // the first global address of the operation mode's WAN interface
  kPassword,  // text item |arg|, reported as the mask when not empty
};

// Offsets into Records.
constexpr uint16_t kTunnel = offsetof(Records, tunnel);
constexpr uint16_t kLanAddr = offsetof(Records, lanAddr);
constexpr uint16_t kDhcp6s = offsetof(Records, dhcp6s);
constexpr uint16_t kRadvd = offsetof(Records, radvd);
constexpr uint16_t kLanPrefix = offsetof(Records, lanPrefix);
constexpr uint16_t kDns = offsetof(Records, dns);
constexpr uint16_t kPrefix0 = kRadvd + offsetof(RadvdCfgRecord, prefix);
constexpr uint16_t kPrefix1 = kPrefix0 + sizeof(RadvdPrefixEntry);

// Where each record is read to; a record row names its place by index.
struct RecordPlace {
  uint16_t id;
  uint16_t at;
  uint16_t size;
};
constexpr RecordPlace kPlaces[] = {
    {MIB_IPV6_TUNNEL6_CFG, kTunnel, sizeof(Tunnel6CfgRecord)},
    {MIB_IPV6_LAN_ADDR, kLanAddr, sizeof(Ipv6AddrRecord)},
    {MIB_IPV6_DHCP6S_CFG, kDhcp6s, sizeof(Dhcp6sCfgRecord)},
    {MIB_IPV6_RADVD_CFG, kRadvd, sizeof(RadvdCfgRecord)},
    {MIB_IPV6_LAN_PREFIX, kLanPrefix, sizeof(Ipv6AddrRecord)},
    {MIB_IPV6_DNSV6_CFG, kDns, sizeof(DnsV6CfgRecord)},
};

constexpr NamedRow readRecord(int id) {
  uint8_t place = 0;
  while (kPlaces[place].id != id) ++place;
  return {nullptr, kRecord, place, 0};
}

#define CFG_FIELD(key, op, Record, base, member) IPV6_FIELD_ROW(key, op, Record, member, base)
#define CFG_RADVD(key, op, member) CFG_FIELD(key, op, RadvdCfgRecord, kRadvd, member)
#define CFG_ENTRY(key, op, base, member) CFG_FIELD(key, op, RadvdPrefixEntry, base, member)

constexpr NamedRow kRows[] = {
    {"Enabled", kInt, 0, MIB_IPV6_WAN_ENABLE},
    {"static_mtu", kInt, 0, MIB_IPV6_STATIC_MTU},
    // The origin is read before the tunnel record and reported after it.
    {nullptr, kHold, 0, MIB_IPV6_ORIGIN_TYPE},
    readRecord(MIB_IPV6_TUNNEL6_CFG),
    {"WanIPv6Type", kHeld, 0, 0},
    CFG_FIELD("tunnelEnable", kUnsigned, Tunnel6CfgRecord, kTunnel, enabled),
    {"DhcpDuid", kDuid, 0, 0},
    {"dhcpMode", kInt, 0, MIB_IPV6_DHCP_MODE},
    {"ipv6DnsAuto", kInt, 0, MIB_IPV6_DNS_AUTO},
    {"ipv6LinkType", kLinkType, 0, MIB_IPV6_LINK_TYPE},
    {"enable_dhcpv6pd", kInt, 0, MIB_IPV6_DHCP_PD_ENABLE},
    {"enable_dhcpv6RapidCommit", kInt, 0, MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE},
    {"mldproxyDisabled", kInt, 0, MIB_MLD_PROXY_DISABLED},
    {"IPv6Address", kText, kStaticTextSize, MIB_IPV6_STATIC_ADDR},
    {"IPv6Gateway", kText, kStaticTextSize, MIB_IPV6_STATIC_GW},
    {"IPv6DNS1", kText, kStaticTextSize, MIB_IPV6_STATIC_DNS1},
    {"IPv6DNS2", kText, kStaticTextSize, MIB_IPV6_STATIC_DNS2},
    {"RDDNS", kText, kTextSize, MIB_IPV6_AUTO_DNS1},
    {"RDDNS2", kText, kTextSize, MIB_IPV6_AUTO_DNS2},
    readRecord(MIB_IPV6_LAN_ADDR),
    {"LanIPv6Address", kGroups, 0, kLanAddr},
    CFG_FIELD("IPv6LanPrefix", kSigned, Ipv6AddrRecord, kLanAddr, prefixLen),
    readRecord(MIB_IPV6_DHCP6S_CFG),
    readRecord(MIB_IPV6_RADVD_CFG),
    {"prefix_type", kInt, 0, MIB_IPV6_PREFIX_TYPE},
    {"LanIPv6Type", kLanType, 0, kRadvd + offsetof(RadvdCfgRecord, enabled)},
    CFG_FIELD("StartIpv6Address", kField, Dhcp6sCfgRecord, kDhcp6s, addrPoolStart),
    CFG_FIELD("EndIpv6Address", kField, Dhcp6sCfgRecord, kDhcp6s, addrPoolEnd),
    CFG_FIELD("IPv6Dnsaddr", kField, Dhcp6sCfgRecord, kDhcp6s, dnsaddr),
    CFG_FIELD("interfaceNameds", kField, Dhcp6sCfgRecord, kDhcp6s, interfaceName),
    CFG_FIELD("enable_dhcpv6s", kUnsigned, Dhcp6sCfgRecord, kDhcp6s, enabled),
    readRecord(MIB_IPV6_LAN_PREFIX),
    {"LanIPv6Prefix", kGroups, 0, kLanPrefix},
    CFG_FIELD("LanIPv6PrefixLength", kSigned, Ipv6AddrRecord, kLanPrefix, prefixLen),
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
    CFG_ENTRY("Enabled_0", kUnsigned, kPrefix0, enabled),
    CFG_ENTRY("Prefix1", kField, kPrefix0, Prefix),
    CFG_ENTRY("AdvOnLinkFlag_0", kUnsigned, kPrefix0, AdvOnLinkFlag),
    CFG_ENTRY("AdvAutonomousFlag_0", kUnsigned, kPrefix0, AdvAutonomousFlag),
    CFG_ENTRY("AdvValidLifetime_0", kUnsigned, kPrefix0, AdvValidLifetime),
    CFG_ENTRY("AdvPreferredLifetime_0", kUnsigned, kPrefix0, AdvPreferredLifetime),
    CFG_ENTRY("AdvRouterAddr_0", kUnsigned, kPrefix0, AdvRouterAddr),
    CFG_ENTRY("if6to4_0", kField, kPrefix0, if6to4),
    CFG_ENTRY("Enabled_1", kUnsigned, kPrefix1, enabled),
    CFG_ENTRY("Prefix2", kField, kPrefix1, Prefix),
    CFG_ENTRY("AdvOnLinkFlag_1", kUnsigned, kPrefix1, AdvOnLinkFlag),
    CFG_ENTRY("AdvAutonomousFlag_1", kUnsigned, kPrefix1, AdvAutonomousFlag),
    CFG_ENTRY("AdvValidLifetime_1", kUnsigned, kPrefix1, AdvValidLifetime),
    CFG_ENTRY("AdvPreferredLifetime_1", kUnsigned, kPrefix1, AdvPreferredLifetime),
    CFG_ENTRY("AdvRouterAddr_1", kUnsigned, kPrefix1, AdvRouterAddr),
    CFG_ENTRY("if6to4_1", kField, kPrefix1, if6to4),
    {"wan_addr6_global", kWanAddr, 0, 0},
    {"pppoe_user", kText, kTextSize, MIB_PPPOE_USER},
    {"pppoe_pass", kPassword, kTextSize, MIB_PPPOE_PASS},
    {"pppoe_mtu", kInt, 0, MIB_PPPOE_MTU},
    // The WAN writer stores these on every save; without them a page could only send back
    // whatever its form holds and would reset them. Read after the keys above, in this order.
    {"pppoe_connection_type", kInt, 0, MIB_PPPOE_CONNECTION_TYPE},
    {"pppoe_op_mode", kInt, 0, MIB_PPPOE_OP_MODE},
    {"pppoe_spec_type", kInt, 0, MIB_PPPOE_SPEC_TYPE},
    {"pppoe_idle_time", kInt, 0, MIB_PPPOE_IDLE_TIME},
    readRecord(MIB_IPV6_DNSV6_CFG),
    CFG_FIELD("enable_dnsv6", kUnsigned, DnsV6CfgRecord, kDns, enabled),
    CFG_FIELD("routername", kField, DnsV6CfgRecord, kDns, routerName),
};

#undef CFG_FIELD
#undef CFG_RADVD
#undef CFG_ENTRY

constexpr auto kTable = IPV6_PACK_ROWS(kRows);

// A field's bytes as the little-endian number they hold, copied out of the packed record.
uint32_t fieldValue(const uint8_t *field, size_t width) {
  uint32_t value = 0;
  memcpy(&value, field, width);
  return value;
}

void addDuid(cJSON *object, const char *key) {
  // The DHCPv6 client always runs on the WAN port, so its identifier comes from eth1 in every
  // operation mode. A failed read leaves the buffer clear and the DUID all zeros after its type.
  uint8_t hwaddr[16];
  memset(hwaddr, 0, sizeof hwaddr);
  if (getInAddr("eth1", kHwAddrKind, hwaddr) == 0) fputs("Read hwaddr Error\n", stderr);
  char duid[kDuidSize];
  snprintf(duid, sizeof duid, "%04x%04x%02x%02x%02x%02x%02x%02x", 3, 1, hwaddr[2], hwaddr[3],
           hwaddr[4], hwaddr[5], hwaddr[6], hwaddr[7]);
  addText(object, key, duid);
}

void addWanAddress(cJSON *object, const char *key) {
  // Only operation modes 0 and 2 name a WAN interface; mode 0 searches eth1 even on a PPP link.
  int32_t mode = readoutInt(MIB_OPERATION_MODE);
  const char *wan = mode == 0 ? "eth1" : mode == 2 ? "wlan1-vxd" : nullptr;
  if (wan != nullptr) readoutAddAddress(object, wan, false, AddrForm::kTableText, key, nullptr);
}

}  // namespace

int getIPv6Cfg(void *conn, void *, void *route) {
  Records records;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&records);
  char text[kStaticTextSize];
  int32_t held = 0;
  cJSON *object = cJSON_CreateObject();
  if (object == nullptr) return -1;

  for (const PackedRow &row : kTable.rows) {
    const char *key = kTable.nameOf(row);
    const uint8_t *at = bytes + row.arg;
    switch (row.op) {
      case kInt:
        addSignedNumber(object, key, readoutInt(row.arg));
        break;
      case kText:
      case kPassword:
        readoutText(row.arg, text, row.width);
        addText(object, key, row.op == kText || text[0] == '\0' ? text : kPasswordMask);
        break;
      case kHold:
        held = readoutInt(row.arg);
        break;
      case kHeld:
        addSignedNumber(object, key, held);
        break;
      case kRecord: {
        const RecordPlace &place = kPlaces[row.width];
        readoutRecord(place.id, bytes + place.at, place.size);
        break;
      }
      case kUnsigned:
        addUnsignedNumber(object, key, fieldValue(at, row.width));
        break;
      case kSigned:
        addSignedNumber(object, key, static_cast<int32_t>(fieldValue(at, 4)));
        break;
      case kField:
        readoutAddField(object, key, reinterpret_cast<const char *>(at), row.width);
        break;
      case kGroups: {
        Ipv6AddrRecord record;
        memcpy(&record, at, sizeof record);
        char groups[kIPv6TextSize];
        readoutFormatAddr(record, true, groups);
        addText(object, key, groups);
        break;
      }
      case kDuid:
        addDuid(object, key);
        break;
      case kLinkType:
        addText(object, key, readoutInt(row.arg) != 0 ? "PPP link" : "IP link");
        break;
      case kLanType:
        addText(object, key, *at == 1 ? "SLAAC" : "DHCPv6");
        break;
      case kWanAddr:
        addWanAddress(object, key);
        break;
    }
  }
  return sendGetReply(conn, route, object);
}
