// The IPv6 settings pages: every stored IPv6 and PPPoE setting, the DNS service record, the
// DHCPv6 client identifier built from the WAN port's hardware address, and the WAN's first
// global address.
#include <stdio.h>
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "readouts/readout_common.h"

namespace {

constexpr size_t kStaticTextSize = 128;
constexpr int kHwAddrKind = 8;
constexpr size_t kDuidSize = 21;
// Stands in for a stored password: the page learns that one exists, never what it is.
constexpr char kPasswordMask[] = "********";

void addGroups(cJSON *object, const char *key, const Ipv6AddrRecord &record) {
  char text[kIPv6TextSize];
  readoutFormatAddr(record, true, text);
  addText(object, key, text);
}

void addPrefixEntry(cJSON *object, const RadvdPrefixEntry &entry, const char *const keys[8]) {
  addUnsignedNumber(object, keys[0], entry.enabled);
  readoutAddField(object, keys[1], entry.Prefix, sizeof entry.Prefix);
  addUnsignedNumber(object, keys[2], entry.AdvOnLinkFlag);
  addUnsignedNumber(object, keys[3], entry.AdvAutonomousFlag);
  addUnsignedNumber(object, keys[4], entry.AdvValidLifetime);
  addUnsignedNumber(object, keys[5], entry.AdvPreferredLifetime);
  addUnsignedNumber(object, keys[6], entry.AdvRouterAddr);
  readoutAddField(object, keys[7], entry.if6to4, sizeof entry.if6to4);
}

void addRadvd(cJSON *object, const RadvdCfgRecord &radvd) {
  addUnsignedNumber(object, "enable_radvd", radvd.enabled);
  readoutAddField(object, "RadvdInterFaceName", radvd.interfaceName, sizeof radvd.interfaceName);
  addUnsignedNumber(object, "MaxRtrAdvInterval", radvd.MaxRtrAdvInterval);
  addUnsignedNumber(object, "MinRtrAdvInterval", radvd.MinRtrAdvInterval);
  addUnsignedNumber(object, "MinDelayBetweenRAs", radvd.MinDelayBetweenRAs);
  addUnsignedNumber(object, "AdvManagedFlag", radvd.AdvManagedFlag);
  addUnsignedNumber(object, "AdvOtherConfigFlag", radvd.AdvOtherConfigFlag);
  addUnsignedNumber(object, "AdvLinkMTU", radvd.AdvLinkMTU);
  addUnsignedNumber(object, "AdvReachableTime", radvd.AdvReachableTime);
  addUnsignedNumber(object, "AdvRetransTimer", radvd.AdvRetransTimer);
  addUnsignedNumber(object, "AdvCurHopLimit", radvd.AdvCurHopLimit);
  addUnsignedNumber(object, "AdvDefaultLifetime", radvd.AdvDefaultLifetime);
  readoutAddField(object, "AdvDefaultPreference", radvd.AdvDefaultPreference,
                  sizeof radvd.AdvDefaultPreference);
  addUnsignedNumber(object, "AdvsourceLLAddress", radvd.AdvsourceLLAddress);
  addUnsignedNumber(object, "UnicastOnly", radvd.UnicastOnly);

  const char *const keys0[8] = {"Enabled_0",          "Prefix1",
                                "AdvOnLinkFlag_0",    "AdvAutonomousFlag_0",
                                "AdvValidLifetime_0", "AdvPreferredLifetime_0",
                                "AdvRouterAddr_0",    "if6to4_0"};
  const char *const keys1[8] = {"Enabled_1",          "Prefix2",
                                "AdvOnLinkFlag_1",    "AdvAutonomousFlag_1",
                                "AdvValidLifetime_1", "AdvPreferredLifetime_1",
                                "AdvRouterAddr_1",    "if6to4_1"};
  // Copied by value: the entries sit at unaligned offsets inside the packed record.
  RadvdPrefixEntry entry = radvd.prefix[0];
  addPrefixEntry(object, entry, keys0);
  entry = radvd.prefix[1];
  addPrefixEntry(object, entry, keys1);
}

}  // namespace

int getIPv6Cfg(void *conn, void *, void *route) {
  char staticTexts[4][kStaticTextSize];
  char autoDns[2][kIpv6TextCapacity];
  char pppoeUser[kPppoeTextCapacity];
  char pppoePass[kPppoeTextCapacity];
  uint8_t hwaddr[16];
  memset(hwaddr, 0, sizeof hwaddr);
  cJSON *object = cJSON_CreateObject();
  if (object == nullptr) return -1;

  addSignedNumber(object, "Enabled", readoutInt(MIB_IPV6_WAN_ENABLE));
  addSignedNumber(object, "static_mtu", readoutInt(MIB_IPV6_STATIC_MTU));

  int32_t origin = readoutInt(MIB_IPV6_ORIGIN_TYPE);
  Tunnel6CfgRecord tunnel;
  readoutRecord(MIB_IPV6_TUNNEL6_CFG, &tunnel, sizeof tunnel);
  addSignedNumber(object, "WanIPv6Type", origin);
  addUnsignedNumber(object, "tunnelEnable", tunnel.enabled);

  // The DHCPv6 client always runs on the WAN port, so its identifier comes from eth1 in every
  // operation mode. A failed read leaves the buffer clear and the DUID all zeros after its type.
  if (getInAddr("eth1", kHwAddrKind, hwaddr) == 0) fputs("Read hwaddr Error\n", stderr);
  char duid[kDuidSize];
  snprintf(duid, sizeof duid, "%04x%04x%02x%02x%02x%02x%02x%02x", 3, 1, hwaddr[2], hwaddr[3],
           hwaddr[4], hwaddr[5], hwaddr[6], hwaddr[7]);
  addText(object, "DhcpDuid", duid);

  addSignedNumber(object, "dhcpMode", readoutInt(MIB_IPV6_DHCP_MODE));
  addSignedNumber(object, "ipv6DnsAuto", readoutInt(MIB_IPV6_DNS_AUTO));
  addText(object, "ipv6LinkType", readoutInt(MIB_IPV6_LINK_TYPE) != 0 ? "PPP link" : "IP link");
  addSignedNumber(object, "enable_dhcpv6pd", readoutInt(MIB_IPV6_DHCP_PD_ENABLE));
  addSignedNumber(object, "enable_dhcpv6RapidCommit",
                  readoutInt(MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE));
  addSignedNumber(object, "mldproxyDisabled", readoutInt(MIB_MLD_PROXY_DISABLED));

  const struct {
    int id;
    const char *key;
  } statics[] = {
      {MIB_IPV6_STATIC_ADDR, "IPv6Address"},
      {MIB_IPV6_STATIC_GW, "IPv6Gateway"},
      {MIB_IPV6_STATIC_DNS1, "IPv6DNS1"},
      {MIB_IPV6_STATIC_DNS2, "IPv6DNS2"},
  };
  for (int i = 0; i < 4; ++i) {
    readoutText(statics[i].id, staticTexts[i], sizeof staticTexts[i]);
    addText(object, statics[i].key, staticTexts[i]);
  }
  readoutText(MIB_IPV6_AUTO_DNS1, autoDns[0], sizeof autoDns[0]);
  addText(object, "RDDNS", autoDns[0]);
  readoutText(MIB_IPV6_AUTO_DNS2, autoDns[1], sizeof autoDns[1]);
  addText(object, "RDDNS2", autoDns[1]);

  Ipv6AddrRecord lanAddr;
  readoutRecord(MIB_IPV6_LAN_ADDR, &lanAddr, sizeof lanAddr);
  addGroups(object, "LanIPv6Address", lanAddr);
  addSignedNumber(object, "IPv6LanPrefix", lanAddr.prefixLen);

  Dhcp6sCfgRecord dhcp6s;
  readoutRecord(MIB_IPV6_DHCP6S_CFG, &dhcp6s, sizeof dhcp6s);
  RadvdCfgRecord radvd;
  readoutRecord(MIB_IPV6_RADVD_CFG, &radvd, sizeof radvd);
  addSignedNumber(object, "prefix_type", readoutInt(MIB_IPV6_PREFIX_TYPE));
  addText(object, "LanIPv6Type", radvd.enabled == 1 ? "SLAAC" : "DHCPv6");
  readoutAddField(object, "StartIpv6Address", dhcp6s.addrPoolStart, sizeof dhcp6s.addrPoolStart);
  readoutAddField(object, "EndIpv6Address", dhcp6s.addrPoolEnd, sizeof dhcp6s.addrPoolEnd);
  readoutAddField(object, "IPv6Dnsaddr", dhcp6s.dnsaddr, sizeof dhcp6s.dnsaddr);
  readoutAddField(object, "interfaceNameds", dhcp6s.interfaceName, sizeof dhcp6s.interfaceName);
  addUnsignedNumber(object, "enable_dhcpv6s", dhcp6s.enabled);

  Ipv6AddrRecord lanPrefix;
  readoutRecord(MIB_IPV6_LAN_PREFIX, &lanPrefix, sizeof lanPrefix);
  addGroups(object, "LanIPv6Prefix", lanPrefix);
  addSignedNumber(object, "LanIPv6PrefixLength", lanPrefix.prefixLen);

  addRadvd(object, radvd);

  // Only operation modes 0 and 2 name a WAN interface; mode 0 searches eth1 even on a PPP link.
  int32_t mode = readoutInt(MIB_OPERATION_MODE);
  const char *wan = mode == 0 ? "eth1" : mode == 2 ? "wlan1-vxd" : nullptr;
  if (wan != nullptr) {
    readoutAddAddress(object, wan, false, AddrForm::kTableText, "wan_addr6_global", nullptr);
  }

  readoutText(MIB_PPPOE_USER, pppoeUser, sizeof pppoeUser);
  addText(object, "pppoe_user", pppoeUser);
  readoutText(MIB_PPPOE_PASS, pppoePass, sizeof pppoePass);
  addText(object, "pppoe_pass", pppoePass[0] != '\0' ? kPasswordMask : "");
  addSignedNumber(object, "pppoe_mtu", readoutInt(MIB_PPPOE_MTU));

  // The WAN writer stores these on every save; without them a page could only send back
  // whatever its form holds and would reset them. Read after the keys above, in this order.
  addSignedNumber(object, "pppoe_connection_type", readoutInt(MIB_PPPOE_CONNECTION_TYPE));
  addSignedNumber(object, "pppoe_op_mode", readoutInt(MIB_PPPOE_OP_MODE));
  addSignedNumber(object, "pppoe_spec_type", readoutInt(MIB_PPPOE_SPEC_TYPE));
  addSignedNumber(object, "pppoe_idle_time", readoutInt(MIB_PPPOE_IDLE_TIME));
  DnsV6CfgRecord dns;
  readoutRecord(MIB_IPV6_DNSV6_CFG, &dns, sizeof dns);
  addUnsignedNumber(object, "enable_dnsv6", dns.enabled);
  readoutAddField(object, "routername", dns.routerName, sizeof dns.routerName);

  return sendGetReply(conn, route, object);
}
