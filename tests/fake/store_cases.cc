/*
 * Runs a table of write-then-read cases against whichever store apmib_set and apmib_get belong to.
 * Each case resets the store, writes an optional seed, writes the value under test and reads the
 * item back into a buffer full of marker bytes. The expected bytes must come first and the markers
 * after them must survive. A refused write therefore shows up as the seed coming back.
 */
#include "tests/fake/store_cases.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/item_catalogue.h"
#include "platform/platform.h"

namespace fake {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0x5a;
constexpr int kUnknownId = 999;

Bytes text(const std::string &characters) {
  Bytes bytes(characters.begin(), characters.end());
  bytes.push_back(0);
  return bytes;
}

Bytes int32(int32_t value) {
  Bytes bytes(4);
  memcpy(bytes.data(), &value, 4);
  return bytes;
}

// Neighbouring bytes differ, so a shifted or lost byte shows: pattern(12) runs from 0x80 to 0x8b,
// with no zero that could end it early as a text.
Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0x80 + i);
  return bytes;
}

// A write that must succeed (|seed|, when not empty), then |write|, then a read into a buffer
// full of kUntouched: |got| is what the buffer must begin with, the rest left untouched.
struct StoreCase {
  const char *name;
  int id;
  Bytes seed;
  Bytes write;
  bool writeOk;
  bool getOk;
  Bytes got;
};

const std::vector<StoreCase> &cases() {
  static const std::vector<StoreCase> kCases = {
      {"an integer is four bytes", MIB_IPV6_STATIC_MTU, {}, int32(-1280), true, true, int32(-1280)},
      {"a record is handed over whole",
       MIB_IPV6_TUNNEL6_CFG,
       {},
       pattern(12),
       true,
       true,
       pattern(12)},
      {"a text comes back with one terminator and nothing after it",
       MIB_IPV6_STATIC_GW,
       {},
       text("fe80::1"),
       true,
       true,
       text("fe80::1")},
      {"a shorter text replaces a longer one whole", MIB_IPV6_STATIC_GW, text("2001:db8::1"),
       text("::1"), true, true, text("::1")},
      {"a text that fills its capacity with the terminator is kept",
       MIB_IPV6_STATIC_ADDR,
       {},
       text(std::string(kIPv6TextCapacity - 1, 'a')),
       true,
       true,
       text(std::string(kIPv6TextCapacity - 1, 'a'))},
      {"a text with no room for its terminator is refused and the stored one kept",
       MIB_IPV6_STATIC_ADDR, text("old"), text(std::string(kIPv6TextCapacity, 'b')), false, true,
       text("old")},
      {"the PPPoE texts have their own capacity", MIB_PPPOE_PASS, text("secret"),
       text(std::string(kPppoeTextCapacity, 'c')), false, true, text("secret")},
      {"an empty text is a text", MIB_PPPOE_USER, text("user"), text(""), true, true, text("")},
      {"an unknown id is refused and the buffer left alone",
       kUnknownId,
       {},
       int32(1),
       false,
       false,
       {}},
  };
  return kCases;
}

}  // namespace

void runStoreCases(void (*reset)()) {
  for (const StoreCase &c : cases()) {
    SCOPED_TRACE(c.name);
    reset();
    const MibItem *item = findMibItem(c.id);
    // Room for the largest value and a margin that must stay untouched.
    uint8_t buffer[kMaxMibValueSize + 16];
    if (!c.seed.empty()) {
      memcpy(buffer, c.seed.data(), c.seed.size());
      // A failed seed leaves the function, so the remaining cases do not run.
      ASSERT_NE(apmib_set(c.id, buffer), 0) << "seed";
    }
    // Zeroes follow the value, so the store sees defined bytes whatever length it reads.
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer, c.write.data(), c.write.size());
    EXPECT_EQ(apmib_set(c.id, buffer) != 0, c.writeOk);

    memset(buffer, kUntouched, sizeof buffer);
    EXPECT_EQ(apmib_get(c.id, buffer) != 0, c.getOk);
    ASSERT_LE(c.got.size(), sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + c.got.size()), c.got);
    // Covers the item's full size plus the 16-byte margin. For "::1" the check starts at index 4,
    // just after the terminator; for an unknown id it covers the whole buffer.
    size_t checked = item == nullptr ? sizeof buffer : item->size + 16;
    for (size_t i = c.got.size(); i < checked; ++i) {
      EXPECT_EQ(buffer[i], kUntouched) << "byte " << i << " written";
      // One overrun gives one failure, not one for each byte.
      if (buffer[i] != kUntouched) break;
    }
  }
}

}  // namespace fake
