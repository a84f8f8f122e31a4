/*
 * Reads configuration items into cleared buffers and turns records and kernel table entries into
 * JSON fields. The address and gateway helpers each run one table search, print a message if the
 * table cannot be opened, and add keys only for a match. readoutAddLiveAddresses chains them, so
 * its call order is the key order of the reply.
 */
#include "readouts/readout_common.h"

#include <stdio.h>
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/reply.h"
#include "platform/platform.h"

namespace {

// Widest text field of any record the readouts report (DnsV6CfgRecord::routerName).
constexpr size_t kMaxFieldWidth = sizeof(DnsV6CfgRecord::routerName);

}  // namespace

int32_t readoutInt(int id) {
  int32_t value = 0;
  apmib_get(id, &value);
  return value;
}

void readoutText(int id, char *buf, size_t size) {
  memset(buf, 0, size);
  // apmib_get is not told the size, so the caller must pass a buffer large enough for the item.
  // The size must also be at least 1, because the line below writes at size - 1.
  apmib_get(id, buf);
  buf[size - 1] = '\0';
}

void readoutRecord(int id, void *record, size_t size) {
  memset(record, 0, size);
  apmib_get(id, record);
}

void readoutFormatAddr(const Ipv6AddrRecord &record, bool colons, char *out) {
  uint16_t groups[8];
  for (int k = 0; k < 8; ++k) groups[k] = record.addr[k];
  formatIPv6Groups(groups, colons, out);
}

void readoutAddField(cJSON *object, const char *key, const char *field, size_t width) {
  char text[kMaxFieldWidth + 1];
  if (width > kMaxFieldWidth) width = kMaxFieldWidth;
  // A field that fills its whole width has no NUL, so the length is bounded by width; text has one
  // byte more for the terminator.
  size_t len = strnlen(field, width);
  memcpy(text, field, len);
  text[len] = '\0';
  addText(object, key, text);
}

int readoutAddAddress(cJSON *object, const char *ifname, bool linkLocal, AddrForm form,
                      const char *addrKey, const char *prefixKey) {
  IfInet6Entry entry;
  memset(&entry, 0, sizeof entry);
  // Negative means the table could not be opened, 0 that no address matched, and positive that
  // entry was filled in.
  int found = findIfInet6Addr(ifname, linkLocal, &entry);
  if (found < 0) {
    puts("can't open if_inet6 file ");
  } else if (found > 0) {
    char colon[kIPv6TextSize];
    if (form == AddrForm::kColon) formatIPv6Colon(entry.addrBytes, colon);
    // colon is filled only for kColon and read only under the same condition; the two tests must
    // stay alike, or uninitialised bytes reach the reply.
    addText(object, addrKey, form == AddrForm::kColon ? colon : entry.addrText);
    if (prefixKey != nullptr) {
      addSignedNumber(object, prefixKey, static_cast<int32_t>(entry.prefixLen));
    }
  }
  return found;
}

int readoutAddGateway(cJSON *object, const char *ifname, AddrForm form) {
  IPv6RouteEntry entry;
  memset(&entry, 0, sizeof entry);
  int found = findIPv6DefaultGw(ifname, &entry);
  if (found < 0) {
    puts("can't open ipv6_route file");
  } else if (found > 0) {
    char colon[kIPv6TextSize];
    if (form == AddrForm::kColon) formatIPv6Colon(entry.nextHopBytes, colon);
    addText(object, "gw_addr6", form == AddrForm::kColon ? colon : entry.nextHopText);
  }
  return found;
}

void readoutAddLiveAddresses(cJSON *object, const char *wan, AddrForm form) {
  // Without a WAN interface three searches are skipped and only the two on br0 run.
  if (wan != nullptr) {
    readoutAddGateway(object, wan, form);
    readoutAddAddress(object, wan, false, form, "wan_addr6_global", "wan_addr6_global_prefix");
    readoutAddAddress(object, wan, true, form, "wan_addr6_ll", "wan_addr6_ll_prefix");
  }
  readoutAddAddress(object, "br0", false, form, "lan_addr6_global", "lan_addr6_global_prefix");
  readoutAddAddress(object, "br0", true, form, "lan_addr6_ll", "lan_addr6_ll_prefix");
}
