// The status page: WAN enable, MAC addresses, link type and origin, the live WAN gateway and
// the first WAN and LAN addresses, and the WAN DNS server. Every address is sent as 32 digits
// without colons: the kernel's table text, or the same form built for the DNS server.
#include <arpa/inet.h>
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

// The address starts after "nameserver" and its separator, past any further blanks, and ends at
// a blank, a tab, the newline, a zone ("%") or the line's end. rdnssd and DHCPv6 client scripts
// write the compressed form, so it is parsed, not copied by position; anything that is not an
// address gives the empty value rather than text no page can show.
void parseResolvAddress(const char *line, char *dns) {
  dns[0] = '\0';
  // Character 10, the separator, is not examined, but the line may end there.
  size_t pos = kNameserverLength + 1;
  if (strnlen(line, pos) < pos) return;
  while (line[pos] == ' ' || line[pos] == '\t') ++pos;
  size_t length = strcspn(line + pos, " \t\n%");
  char text[INET6_ADDRSTRLEN];
  if (length >= sizeof text) return;  // longer than any address
  memcpy(text, line + pos, length);
  text[length] = '\0';
  uint8_t bytes[16];
  if (inet_pton(AF_INET6, text, bytes) != 1) return;
  formatHexBytes(bytes, sizeof bytes, 0, dns);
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
  // Kept as callers have always met it: a first line that is not a nameserver line refuses the
  // whole reply, rather than giving an empty DNS value.
  if (strncmp(line, kNameserver, kNameserverLength) != 0) {
    printf("%s data error!\n", kResolvConfPath);
    return false;
  }
  parseResolvAddress(line, dns);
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
