// WAN IPv6 settings, PPPoE settings included; ends with the router advertisement writer and the
// apply sequence, whatever the request.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/apply.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "module/request.h"
#include "platform/items.h"
#include "platform/platform.h"

namespace {

// What the readout sends in place of the stored password; saving it back must not overwrite
// the real one.
constexpr const char kPasswordPlaceholder[] = "********";

bool isEmpty(const char *text) {
  return text == nullptr || text[0] == '\0';
}

// The page gives the redial period in minutes; the store keeps seconds.
int32_t minutesToSeconds(int32_t minutes) {
  int64_t seconds = static_cast<int64_t>(minutes) * 60;
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(seconds);
}

void storePppoeText(int id, const char *text) {
  // The store refuses a text longer than its capacity; a cut one is kept instead.
  char buffer[kPppoeTextCapacity];
  memset(buffer, 0, sizeof buffer);
  copyText(buffer, sizeof buffer, text);
  apmib_set(id, buffer);
}

void storePppoeSettings(void *vars) {
  storeInt(MIB_PPPOE_CONNECTION_TYPE, convAtoi(websGetVar(vars, "connectionType", "0")));
  // Both texts stay valid until the handler returns, across the reads below.
  const char *user = websGetVar(vars, "pppoeUser", "");
  const char *pass = websGetVar(vars, "pppoePass", "");
  int32_t opMode = convAtoi(websGetVar(vars, "pppoeOPMode", "0"));
  int32_t mtu = convAtoi(websGetVar(vars, "pppoeMtu", "1492"));
  int32_t specType = convAtoi(websGetVar(vars, "pppoeSpecType", "0"));
  int32_t idleTime = minutesToSeconds(convAtoi(websGetVar(vars, "pppoeRedialPeriod", "60")));

  storePppoeText(MIB_PPPOE_USER, user);
  if (!textIs(pass, kPasswordPlaceholder)) storePppoeText(MIB_PPPOE_PASS, pass);
  storeInt(MIB_PPPOE_MTU, mtu);
  storeInt(MIB_PPPOE_OP_MODE, opMode);
  storeInt(MIB_PPPOE_IDLE_TIME, idleTime);
  storeInt(MIB_PPPOE_SPEC_TYPE, specType);
}

void storeText(int id, char *buffer, size_t width, const char *text) {
  copyText(buffer, width, text);
  apmib_set(id, buffer);
}

// Stores the WAN settings of a save with the WAN enabled. Returns -1 after printing the
// message of a stop, else 0.
int storeWanSettings(void *vars) {
  char addr[kIpv6TextCapacity];
  char gw[kIpv6TextCapacity];
  char dns1[kIpv6TextCapacity];
  char dns2[kIpv6TextCapacity];
  memset(addr, 0, sizeof addr);
  memset(gw, 0, sizeof gw);
  memset(dns1, 0, sizeof dns1);
  memset(dns2, 0, sizeof dns2);

  // A null result keeps the earlier value; an absent variable still stores 0.
  const char *origin = websGetVar(vars, "OriginType", "");
  if (origin != nullptr) storeInt(MIB_IPV6_ORIGIN_TYPE, convAtoi(origin));
  const char *link = websGetVar(vars, "linkType", "");
  if (link != nullptr) storeInt(MIB_IPV6_LINK_TYPE, convAtoi(link));

  // The stored value decides, not the request's: the request may have left it unchanged.
  int32_t originType = 0;
  if (apmib_get(MIB_IPV6_ORIGIN_TYPE, &originType) == 0) {
    puts("get MIB_IPV6_ORIGIN_TYPE failed");
    return -1;
  }
  if (originType == 1 || originType == 2) {
    storeInt(MIB_IPV6_STATIC_MTU, convAtoi(websGetVar(vars, "static_mtu", "1500")));
  } else if (originType == 0) {
    storePppoeSettings(vars);
  }

  const char *dnsType = websGetVar(vars, "dnsType", "");
  if (!isEmpty(dnsType)) {
    int32_t dnsAuto = convAtoi(dnsType);
    printf("dnsType = %d\n", static_cast<int>(dnsAuto));
    storeInt(MIB_IPV6_DNS_AUTO, dnsAuto);
  }

  int32_t rapidCommit = 0;
  if (convAtoi(websGetVar(vars, "enable_dhcpv6RapidCommit", "")) == 1) rapidCommit = 1;
  if (storeInt(MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, rapidCommit) == 0) {
    puts("set MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE fail!");
    return -1;
  }

  const char *dhcpMode = websGetVar(vars, "dhcpMode", "");
  if (!isEmpty(dhcpMode)) storeInt(MIB_IPV6_DHCP_MODE, textIs(dhcpMode, "stateless") ? 0 : 1);

  const char *pd = websGetVar(vars, "enable_dhcpv6pd", "");
  if (pd != nullptr) storeInt(MIB_IPV6_DHCP_PD_ENABLE, convAtoi(pd));

  storeText(MIB_IPV6_STATIC_ADDR, addr, sizeof addr, websGetVar(vars, "static_ipv6", ""));
  memset(addr, 0, sizeof addr);
  if (apmib_get(MIB_IPV6_STATIC_ADDR, addr) == 0) {
    fprintf(stderr, "get mib %d error!\n", MIB_IPV6_STATIC_ADDR);
    return -1;
  }
  storeText(MIB_IPV6_STATIC_GW, gw, sizeof gw, websGetVar(vars, "static_gw", ""));

  int32_t dnsAuto = 0;
  if (apmib_get(MIB_IPV6_DNS_AUTO, &dnsAuto) == 0) {
    puts("get MIB_IPV6_DNS_AUTO failed");
    return -1;
  }
  if (dnsAuto == 0) {
    storeText(MIB_IPV6_STATIC_DNS1, dns1, sizeof dns1, websGetVar(vars, "static_dns1", ""));
    storeText(MIB_IPV6_STATIC_DNS2, dns2, sizeof dns2, websGetVar(vars, "static_dns2", ""));
  }

  DnsV6CfgRecord dnsv6;
  memset(&dnsv6, 0, sizeof dnsv6);
  apmib_get(MIB_IPV6_DNSV6_CFG, &dnsv6);
  int32_t dnsv6Enable = convAtoi(websGetVar(vars, "enable_dnsv6", ""));
  dnsv6.enabled = static_cast<uint8_t>(dnsv6Enable);
  // The whole value decides: 256 leaves the service off yet still names the router.
  if (dnsv6Enable != 0) {
    copyText(dnsv6.routerName, sizeof dnsv6.routerName, websGetVar(vars, "routername", ""));
  }
  apmib_set(MIB_IPV6_DNSV6_CFG, &dnsv6);

  const char *mldProxy = websGetVar(vars, "mldproxyEnabled", "");
  printf("strval=%s.\n", mldProxy == nullptr ? "" : mldProxy);
  if (storeInt(MIB_MLD_PROXY_DISABLED, textIs(mldProxy, "ON") ? 0 : 1) == 0) {
    fputs("Set MIB_MLD_PROXY_DISABLED error!", stdout);
    return -1;
  }
  return 0;
}

}  // namespace

int setIPv6WanCfg(void *conn, void *vars, void *route) {
  const char *save = websGetVar(vars, "save", "");
  if (textIs(save, "Apply Changes") || textIs(save, "Save")) {
    int32_t wanEnable = convAtoi(websGetVar(vars, "wan_enable", ""));
    storeInt(MIB_IPV6_WAN_ENABLE, wanEnable);
    if (wanEnable != 0 && storeWanSettings(vars) != 0) return -1;
  }
  // It stores "wan_enable" and "enable_dhcpv6pd" again; the values are the same.
  setIPv6RadvdCfg(conn, vars, route);
  return runApplySequence(conn, route, kWaitWan);
}
