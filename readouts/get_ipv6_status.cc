// The status page: WAN enable, MAC addresses, link type and origin, the live WAN gateway and
// the first WAN and LAN addresses, and the WAN DNS server. Every address is sent as 32 digits
// without colons: the kernel's table text, or the same form built for the DNS server.
#include <stdio.h>
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "platform/items.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "readouts/readout_common.h"

namespace {

constexpr size_t kDnsValueSize = 64;
constexpr size_t kResolvLineSize = 256;
constexpr char kNameserver[] = "nameserver";
constexpr size_t kNameserverLength = sizeof kNameserver - 1;

// The address sits at fixed positions after "nameserver" and its separator: eight groups of
// four characters, each followed by one skipped character (a colon, or the newline after the
// last group). Copies what stands there, stopping where the line ends.
void copyResolvAddress(const char *line, char *dns) {
  size_t length = strlen(line);
  size_t out = 0;
  for (size_t group = 0; group < 8; ++group) {
    for (size_t i = 0; i < 4; ++i) {
      size_t pos = kNameserverLength + 1 + group * 5 + i;
      if (pos >= length) {
        dns[out] = '\0';
        return;
      }
      dns[out++] = line[pos];
    }
  }
  dns[out] = '\0';
}

// Fills |dns| from the resolver file's first line. A missing or empty file leaves it empty.
// Returns false when the line is not a nameserver line.
bool readResolvDns(char *dns) {
  char path[kPathBufferSize];
  if (resolvePath(kResolvConfPath, path, sizeof path) == nullptr) return true;
  FILE *file = fopen(path, "r");
  if (file == nullptr) return true;
  char line[kResolvLineSize];
  bool haveLine = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  if (!haveLine) return true;
  if (strncmp(line, kNameserver, kNameserverLength) != 0) {
    printf("%s data error!\n", kResolvConfPath);
    return false;
  }
  copyResolvAddress(line, dns);
  return true;
}

}  // namespace

int getIPv6Status(void *conn, void *, void *route) {
  cJSON *object = cJSON_CreateObject();
  if (object == nullptr) return -1;
  char dns[kDnsValueSize] = "";

  addSignedNumber(object, "wanEnabled", readoutInt(MIB_IPV6_WAN_ENABLE));

  int32_t linkType = readoutInt(MIB_IPV6_LINK_TYPE);
  addText(object, "lanMac", getLanMac());
  addText(object, "ipv6wanmac", getWanMac());
  addText(object, "ipv6LinkType", linkType != 0 ? "PPP link" : "IP link");

  int32_t origin = readoutInt(MIB_IPV6_ORIGIN_TYPE);
  if (origin == 0) addText(object, "ipv6Origin", "DHCPv6");
  if (origin == 1) addText(object, "ipv6Origin", "STATIC");

  const char *wan = linkType != 0 ? "ppp0" : "eth1";
  readoutAddLiveAddresses(object, wan, AddrForm::kTableText);

  int32_t dnsAuto = readoutInt(MIB_IPV6_DNS_AUTO);
  if (dnsAuto == 0) {
    Ipv6AddrRecord record;
    readoutRecord(MIB_IPV6_WAN_DNS_ADDR, &record, sizeof record);
    readoutFormatAddr(record, false, dns);
  } else if (dnsAuto == 1) {
    if (!readResolvDns(dns)) {
      cJSON_Delete(object);
      return -1;
    }
  }
  addText(object, "wan-dns-ipv6", dns);

  return sendGetReply(conn, route, object);
}
