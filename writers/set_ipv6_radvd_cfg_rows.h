// The router advertisement record's variables, one row each in the order they are read, each
// naming the field it sets.
#ifndef IPV6_WRITERS_SET_IPV6_RADVD_CFG_ROWS_H_
#define IPV6_WRITERS_SET_IPV6_RADVD_CFG_ROWS_H_

#include <stddef.h>
#include <stdint.h>

#include "module/named_rows.h"
#include "platform/items.h"

namespace radvd_rows {

enum Conversion : uint8_t {
  kAtoi,     // the low |width| bytes of the atoi value
  kStrtoul,  // strtoul base 10
  kFlag,     // 1 when the atoi value is nonzero
  kText,     // the text, cut to the field
  kPrefix,   // the one "Prefix" variable of both entries, printed first
};

struct Row {
  const char *variable;  // for an entry, the name that its number follows
  Conversion conversion;
  uint8_t width;    // of the field
  uint16_t offset;  // of the field in its record or entry

  struct Packed {
    uint16_t name;
    uint16_t offset;
    uint8_t width;
    Conversion conversion;
  };
  constexpr const char *nameText() const { return variable; }
  constexpr Packed pack(uint16_t name) const { return {name, offset, width, conversion}; }
};
static_assert(sizeof(Row::Packed) == 6);

#define RADVD_ROW(name, how, member) \
  { .variable = name, .conversion = how, IPV6_ROW_FIELD(RadvdCfgRecord, member, 0) }
#define ENTRY_ROW(name, how, member) \
  { .variable = name, .conversion = how, IPV6_ROW_FIELD(RadvdPrefixEntry, member, 0) }

// After "enable_radvd", which is printed whole before its low byte is kept.
constexpr Row kRecordRows[] = {
    RADVD_ROW("RadvdInterFaceName", kText, interfaceName),
    RADVD_ROW("MaxRtrAdvInterval", kAtoi, MaxRtrAdvInterval),
    RADVD_ROW("MinRtrAdvInterval", kAtoi, MinRtrAdvInterval),
    RADVD_ROW("MinDelayBetweenRAs", kAtoi, MinDelayBetweenRAs),
    RADVD_ROW("AdvManagedFlag", kFlag, AdvManagedFlag),
    RADVD_ROW("AdvOtherConfigFlag", kFlag, AdvOtherConfigFlag),
    RADVD_ROW("AdvLinkMTU", kAtoi, AdvLinkMTU),
    RADVD_ROW("AdvReachableTime", kStrtoul, AdvReachableTime),
    RADVD_ROW("AdvRetransTimer", kStrtoul, AdvRetransTimer),
    RADVD_ROW("AdvCurHopLimit", kAtoi, AdvCurHopLimit),
    RADVD_ROW("AdvDefaultLifetime", kAtoi, AdvDefaultLifetime),
    RADVD_ROW("AdvDefaultPreference", kText, AdvDefaultPreference),
    RADVD_ROW("AdvsourceLLAddress", kFlag, AdvsourceLLAddress),
    RADVD_ROW("UnicastOnly", kFlag, UnicastOnly),
};

// Each entry's variables are these names with the entry's number after them.
constexpr Row kEntryRows[] = {
    ENTRY_ROW("Enabled_", kFlag, enabled),
    ENTRY_ROW(nullptr, kPrefix, Prefix),
    ENTRY_ROW("AdvOnLinkFlag_", kFlag, AdvOnLinkFlag),
    ENTRY_ROW("AdvAutonomousFlag_", kFlag, AdvAutonomousFlag),
    ENTRY_ROW("AdvValidLifetime_", kStrtoul, AdvValidLifetime),
    ENTRY_ROW("AdvPreferredLifetime_", kStrtoul, AdvPreferredLifetime),
    ENTRY_ROW("AdvRouterAddr_", kFlag, AdvRouterAddr),
    ENTRY_ROW("if6to4_", kText, if6to4),
};

#undef RADVD_ROW
#undef ENTRY_ROW

}  // namespace radvd_rows

#endif  // IPV6_WRITERS_SET_IPV6_RADVD_CFG_ROWS_H_
