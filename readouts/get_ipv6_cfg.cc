// The IPv6 settings pages: every stored IPv6 and PPPoE setting, the DNS service record, the
// DHCPv6 client identifier built from the WAN port's hardware address, and the WAN's first
// global address. The reply is one table of rows in key order; each row reads its item when
// it comes, so the table is also the order of the store reads.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "readouts/get_ipv6_cfg_rows.h"
#include "readouts/readout_common.h"

namespace {

constexpr int kHwAddrKind = 8;
constexpr size_t kDuidSize = 21;
// Stands in for a stored password: the page learns that one exists, never what it is.
constexpr char kPasswordMask[] = "********";

using namespace cfg_rows;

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
  // Type 3 (link-layer address), hardware type 1 (Ethernet), then bytes 2 to 7 of the buffer.
  const uint8_t fields[10] = {0,         3,         0,         1,         hwaddr[2],
                              hwaddr[3], hwaddr[4], hwaddr[5], hwaddr[6], hwaddr[7]};
  char duid[kDuidSize];
  formatHexBytes(fields, sizeof fields, 0, duid);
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

  for (const Row::Packed &row : kTable.rows) {
    const char *key = kTable.nameOf(row);
    // Only the rows of a record use it.
    const uint8_t *at = bytes + (row.record == kNoRecord ? 0 : kPlaces[row.record].at) + row.offset;
    switch (row.source) {
      case kInt:
        addSignedNumber(object, key, readoutInt(row.item));
        break;
      case kText:
      case kPassword:
        readoutText(row.item, text, row.width);
        addText(object, key, row.source == kText || text[0] == '\0' ? text : kPasswordMask);
        break;
      case kHold:
        held = readoutInt(row.item);
        break;
      case kHeld:
        addSignedNumber(object, key, held);
        break;
      case kRecord: {
        const RecordPlace &place = kPlaces[row.record];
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
        addText(object, key, readoutInt(row.item) != 0 ? "PPP link" : "IP link");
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
