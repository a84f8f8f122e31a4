// Router advertisement settings: three WAN-side items and the advertisement record. Also the
// last storing step of the WAN writer, so it only stores: no commit, no init script, no reply.
// The record's variables are one table in the order they are read; each row names its field.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/handlers.h"
#include "module/request.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "writers/set_ipv6_radvd_cfg_rows.h"

namespace {

using namespace radvd_rows;

constexpr auto kRecordTable = IPV6_PACK_ROWS(kRecordRows);
constexpr auto kEntryTable = IPV6_PACK_ROWS(kEntryRows);

// The host never gives null with a non-null default; a stand-in host might, and the printed
// lines must not depend on it.
const char *textOf(const char *text) {
  return text == nullptr ? "" : text;
}

// Sets the field of |row| in |record| (the bytes of a packed record) from |text|. Numbers are
// copied in by value, little-endian as the record keeps them.
void setField(uint8_t *record, const Row::Packed &row, const char *text) {
  uint8_t *field = record + row.offset;
  if (row.conversion == kText || row.conversion == kPrefix) {
    copyText(reinterpret_cast<char *>(field), row.width, text);
    return;
  }
  uint32_t value = row.conversion == kStrtoul ? convStrtoul10(text)
                   : row.conversion == kFlag  ? convFlag(text)
                                              : static_cast<uint32_t>(convAtoi(text));
  memcpy(field, &value, row.width);
}

}  // namespace

int setIPv6RadvdCfg(void *, void *vars, void *) {
  // A null result means the page left prefix delegation alone; an empty text still stores 0.
  const char *pd = websGetVar(vars, "enable_dhcpv6pd", "");
  if (pd != nullptr) storeInt(MIB_IPV6_DHCP_PD_ENABLE, convAtoi(pd));
  storeInt(MIB_IPV6_WAN_ENABLE, convAtoi(websGetVar(vars, "wan_enable", "")));
  storeInt(MIB_IPV6_PREFIX_TYPE, convAtoi(websGetVar(vars, "prefix_type", "")));

  // Cleared first, so a failed read leaves zeros, not stack bytes, behind the texts set below.
  RadvdCfgRecord record;
  memset(&record, 0, sizeof record);
  apmib_get(MIB_IPV6_RADVD_CFG, &record);
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&record);

  int32_t enable = convAtoi(websGetVar(vars, "enable_radvd", ""));
  printf("enable = %d\n", static_cast<int>(enable));
  record.enabled = static_cast<uint8_t>(enable);
  for (const Row::Packed &row : kRecordTable.rows) {
    setField(bytes, row, websGetVar(vars, kRecordTable.nameOf(row), ""));
  }

  char name[30];
  memset(name, 0, sizeof name);
  for (int k = 0; k < 2; ++k) {
    uint8_t *entry = bytes + offsetof(RadvdCfgRecord, prefix) + k * sizeof(RadvdPrefixEntry);
    for (const Row::Packed &row : kEntryTable.rows) {
      const char *text;
      if (row.conversion == kPrefix) {
        // The page sends one prefix for both entries.
        text = textOf(websGetVar(vars, "Prefix", ""));
        printf("tmpstr = %s\n", text);
      } else {
        snprintf(name, sizeof name, "%s%d", kEntryTable.nameOf(row), k);
        text = websGetVar(vars, name, "");
      }
      setField(entry, row, text);
    }
  }

  apmib_set(MIB_IPV6_RADVD_CFG, &record);
  return 0;
}
