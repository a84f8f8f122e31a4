// Configuration items the module reads and writes, with the layouts of their records. These
// layouts are the form in which the store hands a record over, byte for byte: whatever takes the
// store's place keeps them. Records are packed and little-endian; copy fields by value, never
// through a pointer to a packed member (the MIPS target traps on unaligned loads).
#ifndef IPV6_PLATFORM_ITEMS_H_
#define IPV6_PLATFORM_ITEMS_H_

#include <stddef.h>
#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "record layouts are little-endian; the store hands them over as bytes");

#define IPV6_PACKED __attribute__((packed))

// Item ids.
constexpr int MIB_PPPOE_CONNECTION_TYPE = 104;
constexpr int MIB_PPPOE_USER = 106;
constexpr int MIB_PPPOE_PASS = 107;
constexpr int MIB_PPPOE_IDLE_TIME = 108;
constexpr int MIB_PPPOE_OP_MODE = 109;
constexpr int MIB_PPPOE_MTU = 144;
constexpr int MIB_OPERATION_MODE = 192;
constexpr int MIB_IPV6_RADVD_CFG = 370;
constexpr int MIB_IPV6_DNSV6_CFG = 371;
constexpr int MIB_IPV6_DHCP6S_CFG = 372;
constexpr int MIB_IPV6_TUNNEL6_CFG = 374;
constexpr int MIB_IPV6_LAN_ADDR = 377;
constexpr int MIB_IPV6_LAN_PREFIX = 380;
constexpr int MIB_IPV6_WAN_DNS_ADDR = 381;
constexpr int MIB_IPV6_ORIGIN_TYPE = 382;
constexpr int MIB_IPV6_LINK_TYPE = 383;
constexpr int MIB_IPV6_WAN_ENABLE = 384;
constexpr int MIB_IPV6_DNS_AUTO = 385;
constexpr int MIB_MLD_PROXY_DISABLED = 386;
constexpr int MIB_IPV6_DHCP_MODE = 387;
constexpr int MIB_IPV6_DHCP_PD_ENABLE = 388;
constexpr int MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE = 389;
constexpr int MIB_IPV6_STATIC_ADDR = 408;
constexpr int MIB_IPV6_STATIC_GW = 409;
constexpr int MIB_IPV6_STATIC_DNS1 = 410;
constexpr int MIB_IPV6_STATIC_DNS2 = 411;
constexpr int MIB_IPV6_AUTO_DNS1 = 412;
constexpr int MIB_IPV6_PREFIX_TYPE = 413;
constexpr int MIB_IPV6_STATIC_MTU = 414;
constexpr int MIB_IPV6_AUTO_DNS2 = 415;
constexpr int MIB_PPPOE_SPEC_TYPE = 6003;

// Capacities of the text items, terminator included. A store refuses a longer text.
constexpr size_t kIPv6TextCapacity = 64;   // items 408 to 412 and 415
constexpr size_t kPppoeTextCapacity = 64;  // items 106 and 107

struct IPV6_PACKED RadvdPrefixEntry {
  char Prefix[64];
  uint8_t AdvOnLinkFlag;
  uint8_t AdvAutonomousFlag;
  uint32_t AdvValidLifetime;
  uint32_t AdvPreferredLifetime;
  uint8_t AdvRouterAddr;
  char if6to4[32];
  uint8_t enabled;
};
static_assert(sizeof(RadvdPrefixEntry) == 108);
static_assert(offsetof(RadvdPrefixEntry, Prefix) == 0);
static_assert(offsetof(RadvdPrefixEntry, AdvOnLinkFlag) == 64);
static_assert(offsetof(RadvdPrefixEntry, AdvAutonomousFlag) == 65);
static_assert(offsetof(RadvdPrefixEntry, AdvValidLifetime) == 66);
static_assert(offsetof(RadvdPrefixEntry, AdvPreferredLifetime) == 70);
static_assert(offsetof(RadvdPrefixEntry, AdvRouterAddr) == 74);
static_assert(offsetof(RadvdPrefixEntry, if6to4) == 75);
static_assert(offsetof(RadvdPrefixEntry, enabled) == 107);

struct IPV6_PACKED RadvdCfgRecord {
  uint8_t enabled;
  char interfaceName[32];
  uint32_t MaxRtrAdvInterval;
  uint32_t MinRtrAdvInterval;
  uint32_t MinDelayBetweenRAs;
  uint8_t AdvManagedFlag;
  uint8_t AdvOtherConfigFlag;
  uint32_t AdvLinkMTU;
  uint32_t AdvReachableTime;
  uint32_t AdvRetransTimer;
  uint8_t AdvCurHopLimit;
  uint16_t AdvDefaultLifetime;
  char AdvDefaultPreference[32];
  uint8_t AdvsourceLLAddress;
  uint8_t UnicastOnly;
  RadvdPrefixEntry prefix[2];
};
static_assert(sizeof(RadvdCfgRecord) == 312);
static_assert(offsetof(RadvdCfgRecord, enabled) == 0);
static_assert(offsetof(RadvdCfgRecord, interfaceName) == 1);
static_assert(offsetof(RadvdCfgRecord, MaxRtrAdvInterval) == 33);
static_assert(offsetof(RadvdCfgRecord, MinRtrAdvInterval) == 37);
static_assert(offsetof(RadvdCfgRecord, MinDelayBetweenRAs) == 41);
static_assert(offsetof(RadvdCfgRecord, AdvManagedFlag) == 45);
static_assert(offsetof(RadvdCfgRecord, AdvOtherConfigFlag) == 46);
static_assert(offsetof(RadvdCfgRecord, AdvLinkMTU) == 47);
static_assert(offsetof(RadvdCfgRecord, AdvReachableTime) == 51);
static_assert(offsetof(RadvdCfgRecord, AdvRetransTimer) == 55);
static_assert(offsetof(RadvdCfgRecord, AdvCurHopLimit) == 59);
static_assert(offsetof(RadvdCfgRecord, AdvDefaultLifetime) == 60);
static_assert(offsetof(RadvdCfgRecord, AdvDefaultPreference) == 62);
static_assert(offsetof(RadvdCfgRecord, AdvsourceLLAddress) == 94);
static_assert(offsetof(RadvdCfgRecord, UnicastOnly) == 95);
static_assert(offsetof(RadvdCfgRecord, prefix) == 96);
static_assert(offsetof(RadvdCfgRecord, prefix) + sizeof(RadvdPrefixEntry) == 204);

struct IPV6_PACKED Dhcp6sCfgRecord {
  uint8_t enabled;
  char dnsaddr[48];
  char addrPoolStart[48];
  char addrPoolEnd[48];
  char interfaceName[35];
};
static_assert(sizeof(Dhcp6sCfgRecord) == 180);
static_assert(offsetof(Dhcp6sCfgRecord, enabled) == 0);
static_assert(offsetof(Dhcp6sCfgRecord, dnsaddr) == 1);
static_assert(offsetof(Dhcp6sCfgRecord, addrPoolStart) == 49);
static_assert(offsetof(Dhcp6sCfgRecord, addrPoolEnd) == 97);
static_assert(offsetof(Dhcp6sCfgRecord, interfaceName) == 145);

// Groups are numbers in the machine's (little-endian) order, group 0 first: 2001 is 01 20.
struct IPV6_PACKED Ipv6AddrRecord {
  int32_t prefixLen;
  uint16_t addr[8];
};
static_assert(sizeof(Ipv6AddrRecord) == 20);
static_assert(offsetof(Ipv6AddrRecord, prefixLen) == 0);
static_assert(offsetof(Ipv6AddrRecord, addr) == 4);

struct IPV6_PACKED DnsV6CfgRecord {
  uint8_t enabled;
  char routerName[323];
};
static_assert(sizeof(DnsV6CfgRecord) == 324);
static_assert(offsetof(DnsV6CfgRecord, routerName) == 1);

// Only |enabled| has a meaning here; the other bytes belong to whoever else uses the record and
// are written back as they were read.
struct IPV6_PACKED Tunnel6CfgRecord {
  uint8_t enabled;
  uint8_t reserved[11];
};
static_assert(sizeof(Tunnel6CfgRecord) == 12);
static_assert(offsetof(Tunnel6CfgRecord, enabled) == 0);

#endif  // IPV6_PLATFORM_ITEMS_H_
