/*
 * Checks the compile-time radvd field table through findRecordField: plain names, indexed paths
 * into nested entries, and malformed or out-of-range paths that must find nothing.
 */
#include "platform/record_fields.h"

#include <gtest/gtest.h>
#include <stddef.h>

namespace {

TEST(RecordFields, DottedPathsReachOnlyTheEntriesThereAre) {
  constexpr size_t kPrefix = offsetof(RadvdCfgRecord, prefix);
  constexpr size_t kEntry = sizeof(RadvdPrefixEntry);
  const struct {
    const char *name;
    bool found;
    size_t offset;
  } cases[] = {
      {"interfaceName", true, offsetof(RadvdCfgRecord, interfaceName)},
      {"prefix[0].if6to4", true, kPrefix + offsetof(RadvdPrefixEntry, if6to4)},
      {"prefix[1].enabled", true, kPrefix + kEntry + offsetof(RadvdPrefixEntry, enabled)},
      {"prefix[2].enabled", false, 0},  // the record has two entries
      {"prefix[10].enabled", false, 0},
      {"prefix[18446744073709551617].enabled", false, 0},  // wraps to 1 in 64 bits
      {"prefix[].enabled", false, 0},                      // no index is not entry 0
      {"prefix[1]", false, 0},
      {"prefix[1]enabled", false, 0},
      {"prefix[1].nothing", false, 0},
      {"interfaceNameX", false, 0},
      {"interface", false, 0},
      {"", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // findRecordField adds to the offset it is given, so the test starts from 1000 rather than 0:
    // a hit must give 1000 plus the field's place, and a miss must leave exactly 1000.
    size_t offset = 1000;
    const RecordField *field = findRecordField(kRadvdCfgLayout, c.name, &offset);
    EXPECT_EQ(field != nullptr, c.found);
    EXPECT_EQ(offset, c.found ? 1000 + c.offset : 1000) << "untouched when not found";
  }
}

}  // namespace
