// The WAN information page: the stored WAN settings beside the live link status, gateway,
// addresses and DNS servers. Addresses read from the kernel tables are sent in the full colon
// form.
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "readouts/readout_common.h"

namespace {

constexpr size_t kDnsBufferSize = 64;

// Null when the operation mode and link type name no WAN interface.
const char *wanInterfaceName() {
  int32_t mode = readoutInt(MIB_OPERATION_MODE);
  if (mode == 2) return "wlan1-vxd";
  if (mode != 0) return nullptr;
  int32_t linkType = readoutInt(MIB_IPV6_LINK_TYPE);
  if (linkType == 0) return "eth1";
  if (linkType == 1) return "ppp0";
  return nullptr;
}

}  // namespace

int getIPv6StaInfo(void *conn, void *, void *route) {
  cJSON *object = cJSON_CreateObject();
  if (object == nullptr) return -1;
  char dns1[kDnsBufferSize] = "";
  char dns2[kDnsBufferSize] = "";

  addSignedNumber(object, "wanEnabled", readoutInt(MIB_IPV6_WAN_ENABLE));
  // The physical port's link, whichever interface carries IPv6 on top of it.
  addText(object, "ipv6_ConnStatus",
          get_wan_link_status("eth1") >= 0 ? "connected" : "disconnected");

  // The page numbers the origins differently from the store.
  int32_t origin = readoutInt(MIB_IPV6_ORIGIN_TYPE);
  if (origin == 1) addText(object, "ipv6Origin", "0");
  if (origin == 2) addText(object, "ipv6Origin", "1");
  if (origin == 0) addText(object, "ipv6Origin", "2");

  addSignedNumber(object, "auto-dns", readoutInt(MIB_IPV6_DNS_AUTO));

  const struct {
    int id;
    const char *key;
  } texts[] = {
      {MIB_IPV6_STATIC_ADDR, "ipv6StaWanAddr"},
      {MIB_IPV6_STATIC_GW, "ipv6StaWanGwAddr"},
      {MIB_IPV6_STATIC_DNS1, "ipv6StaWanDnsAddr1"},
      {MIB_IPV6_STATIC_DNS2, "ipv6StaWanDnsAddr2"},
  };
  char text[kIPv6TextCapacity];
  for (const auto &item : texts) {
    readoutText(item.id, text, sizeof text);
    addText(object, item.key, text);
  }

  // Without a WAN interface nothing in the tables can match, so they are not opened for it.
  readoutAddLiveAddresses(object, wanInterfaceName(), AddrForm::kColon);

  int32_t dnsAuto = readoutInt(MIB_IPV6_DNS_AUTO);
  if (dnsAuto == 0) {
    Ipv6AddrRecord record;
    readoutRecord(MIB_IPV6_WAN_DNS_ADDR, &record, sizeof record);
    readoutFormatAddr(record, true, dns1);
  } else if (dnsAuto == 1) {
    // Learnt servers are the store's items, as the settings page shows them ("RDDNS"), not the
    // resolver file the status reply reads: the two replies keep their own sources, so they
    // can differ until whatever keeps the items has stored what the WAN learnt.
    readoutText(MIB_IPV6_AUTO_DNS1, dns1, sizeof dns1);
    readoutText(MIB_IPV6_AUTO_DNS2, dns2, sizeof dns2);
  }
  addText(object, "wan-dns-ipv6", dns1);
  addText(object, "wan-dns2-ipv6", dns2);

  return sendGetReply(conn, route, object);
}
