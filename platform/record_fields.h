// The fields of every record, by name, offset, width and kind: for whatever has to read or show
// a record field by field (the development host's store file, the fuzz targets' invariants, the
// tests). The layouts themselves are those of platform/items.h; these tables only name them.
#ifndef IPV6_PLATFORM_RECORD_FIELDS_H_
#define IPV6_PLATFORM_RECORD_FIELDS_H_

#include <stddef.h>

#include "platform/items.h"

enum class FieldKind {
  kU8,
  kU16,
  kU32,
  kI32,
  kText,     // NUL-terminated within |width| bytes, when the writer kept to the rules
  kGroups,   // eight little-endian 16-bit groups
  kHex,      // opaque bytes that belong to other users of the record
  kEntries,  // |count| nested records of |nested|, |width| bytes each
};

struct RecordLayout;

struct RecordField {
  const char *name;
  size_t offset;
  size_t width;
  FieldKind kind;
  const RecordLayout *nested;  // kEntries only
  size_t count;                // kEntries only
};

struct RecordLayout {
  const char *typeName;
  size_t size;
  const RecordField *fields;
  size_t fieldCount;
};

#define IPV6_FIELD(Record, member, kind)                                        \
  RecordField {                                                                 \
#member, offsetof(Record, member), sizeof(Record::member), kind, nullptr, 0 \
  }

inline constexpr RecordField kRadvdPrefixEntryFields[] = {
    IPV6_FIELD(RadvdPrefixEntry, Prefix, FieldKind::kText),
    IPV6_FIELD(RadvdPrefixEntry, AdvOnLinkFlag, FieldKind::kU8),
    IPV6_FIELD(RadvdPrefixEntry, AdvAutonomousFlag, FieldKind::kU8),
    IPV6_FIELD(RadvdPrefixEntry, AdvValidLifetime, FieldKind::kU32),
    IPV6_FIELD(RadvdPrefixEntry, AdvPreferredLifetime, FieldKind::kU32),
    IPV6_FIELD(RadvdPrefixEntry, AdvRouterAddr, FieldKind::kU8),
    IPV6_FIELD(RadvdPrefixEntry, if6to4, FieldKind::kText),
    IPV6_FIELD(RadvdPrefixEntry, enabled, FieldKind::kU8),
};
inline constexpr RecordLayout kRadvdPrefixEntryLayout = {
    "RadvdPrefixEntry", sizeof(RadvdPrefixEntry), kRadvdPrefixEntryFields,
    sizeof kRadvdPrefixEntryFields / sizeof kRadvdPrefixEntryFields[0]};

inline constexpr RecordField kRadvdCfgFields[] = {
    IPV6_FIELD(RadvdCfgRecord, enabled, FieldKind::kU8),
    IPV6_FIELD(RadvdCfgRecord, interfaceName, FieldKind::kText),
    IPV6_FIELD(RadvdCfgRecord, MaxRtrAdvInterval, FieldKind::kU32),
    IPV6_FIELD(RadvdCfgRecord, MinRtrAdvInterval, FieldKind::kU32),
    IPV6_FIELD(RadvdCfgRecord, MinDelayBetweenRAs, FieldKind::kU32),
    IPV6_FIELD(RadvdCfgRecord, AdvManagedFlag, FieldKind::kU8),
    IPV6_FIELD(RadvdCfgRecord, AdvOtherConfigFlag, FieldKind::kU8),
    IPV6_FIELD(RadvdCfgRecord, AdvLinkMTU, FieldKind::kU32),
    IPV6_FIELD(RadvdCfgRecord, AdvReachableTime, FieldKind::kU32),
    IPV6_FIELD(RadvdCfgRecord, AdvRetransTimer, FieldKind::kU32),
    IPV6_FIELD(RadvdCfgRecord, AdvCurHopLimit, FieldKind::kU8),
    IPV6_FIELD(RadvdCfgRecord, AdvDefaultLifetime, FieldKind::kU16),
    IPV6_FIELD(RadvdCfgRecord, AdvDefaultPreference, FieldKind::kText),
    IPV6_FIELD(RadvdCfgRecord, AdvsourceLLAddress, FieldKind::kU8),
    IPV6_FIELD(RadvdCfgRecord, UnicastOnly, FieldKind::kU8),
    RecordField{"prefix", offsetof(RadvdCfgRecord, prefix), sizeof(RadvdPrefixEntry),
                FieldKind::kEntries, &kRadvdPrefixEntryLayout, 2},
};
inline constexpr RecordLayout kRadvdCfgLayout = {
    "RadvdCfgRecord", sizeof(RadvdCfgRecord), kRadvdCfgFields,
    sizeof kRadvdCfgFields / sizeof kRadvdCfgFields[0]};

inline constexpr RecordField kDhcp6sCfgFields[] = {
    IPV6_FIELD(Dhcp6sCfgRecord, enabled, FieldKind::kU8),
    IPV6_FIELD(Dhcp6sCfgRecord, dnsaddr, FieldKind::kText),
    IPV6_FIELD(Dhcp6sCfgRecord, addrPoolStart, FieldKind::kText),
    IPV6_FIELD(Dhcp6sCfgRecord, addrPoolEnd, FieldKind::kText),
    IPV6_FIELD(Dhcp6sCfgRecord, interfaceName, FieldKind::kText),
};
inline constexpr RecordLayout kDhcp6sCfgLayout = {
    "Dhcp6sCfgRecord", sizeof(Dhcp6sCfgRecord), kDhcp6sCfgFields,
    sizeof kDhcp6sCfgFields / sizeof kDhcp6sCfgFields[0]};

inline constexpr RecordField kIpv6AddrFields[] = {
    IPV6_FIELD(Ipv6AddrRecord, prefixLen, FieldKind::kI32),
    IPV6_FIELD(Ipv6AddrRecord, addr, FieldKind::kGroups),
};
inline constexpr RecordLayout kIpv6AddrLayout = {
    "Ipv6AddrRecord", sizeof(Ipv6AddrRecord), kIpv6AddrFields,
    sizeof kIpv6AddrFields / sizeof kIpv6AddrFields[0]};

inline constexpr RecordField kDnsV6CfgFields[] = {
    IPV6_FIELD(DnsV6CfgRecord, enabled, FieldKind::kU8),
    IPV6_FIELD(DnsV6CfgRecord, routerName, FieldKind::kText),
};
inline constexpr RecordLayout kDnsV6CfgLayout = {
    "DnsV6CfgRecord", sizeof(DnsV6CfgRecord), kDnsV6CfgFields,
    sizeof kDnsV6CfgFields / sizeof kDnsV6CfgFields[0]};

inline constexpr RecordField kTunnel6CfgFields[] = {
    IPV6_FIELD(Tunnel6CfgRecord, enabled, FieldKind::kU8),
    IPV6_FIELD(Tunnel6CfgRecord, reserved, FieldKind::kHex),
};
inline constexpr RecordLayout kTunnel6CfgLayout = {
    "Tunnel6CfgRecord", sizeof(Tunnel6CfgRecord), kTunnel6CfgFields,
    sizeof kTunnel6CfgFields / sizeof kTunnel6CfgFields[0]};

#undef IPV6_FIELD

// A table that names a field twice, leaves a gap or runs past its record would make every
// user of it wrong in the same way; the compiler checks each one here.
constexpr bool fieldsTileRecord(const RecordLayout &layout) {
  size_t next = 0;
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField &f = layout.fields[i];
    if (f.offset != next) return false;
    next = f.offset + f.width * (f.kind == FieldKind::kEntries ? f.count : 1);
  }
  return next == layout.size;
}
static_assert(fieldsTileRecord(kRadvdPrefixEntryLayout));
static_assert(fieldsTileRecord(kRadvdCfgLayout));
static_assert(fieldsTileRecord(kDhcp6sCfgLayout));
static_assert(fieldsTileRecord(kIpv6AddrLayout));
static_assert(fieldsTileRecord(kDnsV6CfgLayout));
static_assert(fieldsTileRecord(kTunnel6CfgLayout));

// Finds |name| in |layout|; a dotted path with an index ("prefix[1].if6to4") reaches a field of
// a nested entry. Null when there is no such field; |offset| is then untouched.
constexpr const RecordField *findRecordField(const RecordLayout &layout, const char *name,
                                             size_t *offset) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField &f = layout.fields[i];
    size_t k = 0;
    while (f.name[k] != '\0' && f.name[k] == name[k]) ++k;
    if (f.name[k] != '\0') continue;
    if (name[k] == '\0') {
      *offset += f.offset;
      return &f;
    }
    if (f.kind != FieldKind::kEntries || name[k] != '[') continue;
    size_t index = 0;
    size_t digits = ++k;
    // Bounded by the entry count, so a long run of digits cannot wrap round to a valid index.
    while (name[k] >= '0' && name[k] <= '9' && index < f.count)
      index = index * 10 + static_cast<size_t>(name[k++] - '0');
    if (k == digits || name[k] != ']' || name[k + 1] != '.' || index >= f.count) return nullptr;
    size_t inner = *offset + f.offset + index * f.width;
    const RecordField *found = findRecordField(*f.nested, name + k + 2, &inner);
    if (found != nullptr) *offset = inner;
    return found;
  }
  return nullptr;
}

#endif  // IPV6_PLATFORM_RECORD_FIELDS_H_
