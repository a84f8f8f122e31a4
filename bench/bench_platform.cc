#include "bench/bench_platform.h"

#include <string.h>

#include "platform/items.h"
#include "tests/fake/builders.h"
#include "tests/fake/fake_platform.h"

namespace bench {

void resetStore() {
  fake::storeReset();
  fake::hostReset();
  // The host keeps only the last reply, so that a handler's cost is its own and not a host's.
  fake::host().recording = false;
  fake::host().lanMac = "00:11:22:aa:bb:cb";
  fake::host().wanMac = "00:11:22:aa:bb:cc";
  fake::putInt(MIB_OPERATION_MODE, 0);
  fake::putInt(MIB_IPV6_WAN_ENABLE, 1);
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 0);
  fake::putInt(MIB_IPV6_LINK_TYPE, 0);
  fake::putInt(MIB_IPV6_DNS_AUTO, 1);
  fake::putInt(MIB_IPV6_DHCP_MODE, 1);
  fake::putInt(MIB_IPV6_STATIC_MTU, 1500);
  fake::putInt(MIB_PPPOE_MTU, 1492);
  fake::putText(MIB_IPV6_STATIC_ADDR, "2001:db8:1::5");
  fake::putText(MIB_IPV6_STATIC_GW, "fe80::99");
  fake::putText(MIB_IPV6_STATIC_DNS1, "2001:db8::53");
  fake::putText(MIB_IPV6_STATIC_DNS2, "2001:db8::54");
  fake::putText(MIB_IPV6_AUTO_DNS1, "2001:db8::53");
  fake::putText(MIB_IPV6_AUTO_DNS2, "2001:db8::54");
  fake::putText(MIB_PPPOE_USER, "user@isp");
  fake::putText(MIB_PPPOE_PASS, "secret");
  fake::putRecord(MIB_IPV6_LAN_ADDR, fake::addrRecord("2001:db8::1", 64));
  fake::putRecord(MIB_IPV6_LAN_PREFIX, fake::addrRecord("2001:db8::", 64));
  fake::putRecord(MIB_IPV6_WAN_DNS_ADDR, fake::addrRecord("2001:db8::53", 128));

  fake::putRecord(MIB_IPV6_RADVD_CFG, fake::radvdRecord());

  Dhcp6sCfgRecord dhcp6s;
  // Clears the whole record first, so that fields not set below are zero and not leftover stack
  // bytes.
  memset(&dhcp6s, 0, sizeof dhcp6s);
  dhcp6s.enabled = 1;
  strcpy(dhcp6s.dnsaddr, "2001:db8:2::1");
  strcpy(dhcp6s.addrPoolStart, "2001:db8:2::100");
  strcpy(dhcp6s.addrPoolEnd, "2001:db8:2::200");
  strcpy(dhcp6s.interfaceName, "br0");
  fake::putRecord(MIB_IPV6_DHCP6S_CFG, dhcp6s);
}

void setOperationMode(int mode) {
  fake::putInt(MIB_OPERATION_MODE, mode);
}

const char *lastReply() {
  // Points into the host's own string: use or copy the text before another reply or reset changes
  // it.
  return fake::host().lastReply.c_str();
}

size_t replyCount() {
  return fake::host().replies;
}

}  // namespace bench
