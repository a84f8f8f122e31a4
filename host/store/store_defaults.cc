// Factory defaults: the store a missing store file is created from. A router fresh from the
// factory as the simulated one is wired: IPv6 on the WAN enabled, address by DHCPv6 on an IP
// link (eth1), DNS servers learnt automatically; the LAN bridge br0 at 2001:db8:1::1/64 with
// router advertisements at the RFC 4861 defaults for a 600 s interval and a DHCPv6 server
// handing out 2001:db8:1::100 to 2001:db8:1::1ff; tunnel, DNS service and PPPoE off or empty.
#include <string.h>

#include "host/store/store.h"
#include "platform/items.h"

namespace devhost {
namespace {

template <class Record>
Value bytesOf(const Record &record) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&record);
  return Value(p, p + sizeof record);
}

Value intValue(int32_t v) {
  Value out(4);
  memcpy(out.data(), &v, 4);
  return out;
}

Value textValue(const char *text) {
  return Value(text, text + strlen(text));
}

Ipv6AddrRecord addrRecord(const uint16_t (&groups)[8], int32_t prefixLen) {
  Ipv6AddrRecord r;
  memset(&r, 0, sizeof r);
  r.prefixLen = prefixLen;
  for (int i = 0; i < 8; ++i) r.addr[i] = groups[i];
  return r;
}

RadvdCfgRecord radvdDefaults() {
  RadvdCfgRecord r;
  memset(&r, 0, sizeof r);
  r.enabled = 1;
  strcpy(r.interfaceName, "br0");
  r.MaxRtrAdvInterval = 600;
  r.MinRtrAdvInterval = 198;  // 0.33 * MaxRtrAdvInterval
  r.MinDelayBetweenRAs = 3;
  r.AdvManagedFlag = 1;  // addresses from the DHCPv6 server below
  r.AdvOtherConfigFlag = 1;
  r.AdvLinkMTU = 0;
  r.AdvReachableTime = 0;
  r.AdvRetransTimer = 0;
  r.AdvCurHopLimit = 64;
  r.AdvDefaultLifetime = 1800;  // 3 * MaxRtrAdvInterval
  strcpy(r.AdvDefaultPreference, "medium");
  r.AdvsourceLLAddress = 1;
  r.UnicastOnly = 0;
  for (RadvdPrefixEntry &e : r.prefix) {
    e.AdvOnLinkFlag = 1;
    e.AdvAutonomousFlag = 1;
    e.AdvValidLifetime = 2592000;
    e.AdvPreferredLifetime = 604800;
    e.AdvRouterAddr = 0;
  }
  strcpy(r.prefix[0].Prefix, "2001:db8:1::/64");
  r.prefix[0].enabled = 1;
  return r;
}

Dhcp6sCfgRecord dhcp6sDefaults() {
  Dhcp6sCfgRecord r;
  memset(&r, 0, sizeof r);
  r.enabled = 1;
  strcpy(r.dnsaddr, "2001:db8:1::1");
  strcpy(r.addrPoolStart, "2001:db8:1::100");
  strcpy(r.addrPoolEnd, "2001:db8:1::1ff");
  strcpy(r.interfaceName, "br0");
  return r;
}

DnsV6CfgRecord dnsV6Defaults() {
  DnsV6CfgRecord r;
  memset(&r, 0, sizeof r);
  r.enabled = 0;
  strcpy(r.routerName, "router.lan");
  return r;
}

}  // namespace

void applyFactoryDefaults(Store *store) {
  Tunnel6CfgRecord tunnel;
  memset(&tunnel, 0, sizeof tunnel);

  store->put(MIB_PPPOE_CONNECTION_TYPE, intValue(0));
  store->put(MIB_PPPOE_USER, textValue(""));
  store->put(MIB_PPPOE_PASS, textValue(""));
  store->put(MIB_PPPOE_IDLE_TIME, intValue(300));
  store->put(MIB_PPPOE_OP_MODE, intValue(0));
  store->put(MIB_PPPOE_MTU, intValue(1492));
  store->put(MIB_OPERATION_MODE, intValue(0));
  store->put(MIB_IPV6_RADVD_CFG, bytesOf(radvdDefaults()));
  store->put(MIB_IPV6_DNSV6_CFG, bytesOf(dnsV6Defaults()));
  store->put(MIB_IPV6_DHCP6S_CFG, bytesOf(dhcp6sDefaults()));
  store->put(MIB_IPV6_TUNNEL6_CFG, bytesOf(tunnel));
  store->put(MIB_IPV6_LAN_ADDR, bytesOf(addrRecord({0x2001, 0xdb8, 1, 0, 0, 0, 0, 1}, 64)));
  store->put(MIB_IPV6_LAN_PREFIX, bytesOf(addrRecord({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0}, 64)));
  store->put(MIB_IPV6_WAN_DNS_ADDR, bytesOf(addrRecord({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x53}, 128)));
  store->put(MIB_IPV6_ORIGIN_TYPE, intValue(0));  // DHCPv6
  store->put(MIB_IPV6_LINK_TYPE, intValue(0));    // IP link
  store->put(MIB_IPV6_WAN_ENABLE, intValue(1));
  store->put(MIB_IPV6_DNS_AUTO, intValue(1));
  store->put(MIB_MLD_PROXY_DISABLED, intValue(1));
  store->put(MIB_IPV6_DHCP_MODE, intValue(1));  // stateful
  store->put(MIB_IPV6_DHCP_PD_ENABLE, intValue(0));
  store->put(MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, intValue(0));
  store->put(MIB_IPV6_STATIC_ADDR, textValue(""));
  store->put(MIB_IPV6_STATIC_GW, textValue(""));
  store->put(MIB_IPV6_STATIC_DNS1, textValue(""));
  store->put(MIB_IPV6_STATIC_DNS2, textValue(""));
  store->put(MIB_IPV6_AUTO_DNS1, textValue("2001:db8::53"));
  store->put(MIB_IPV6_AUTO_DNS2, textValue(""));
  store->put(MIB_IPV6_PREFIX_TYPE, intValue(0));
  store->put(MIB_IPV6_STATIC_MTU, intValue(1500));
  store->put(MIB_PPPOE_SPEC_TYPE, intValue(0));
}

}  // namespace devhost
