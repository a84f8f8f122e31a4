/*
 * Checks the text conversions and copyText directly, with no host or store. The conversions must
 * give 32-bit results even where long has 64 bits, so the cases sit at and beyond the 32-bit
 * limits, mixed with empty and malformed texts.
 */
#include "module/request.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(Conversions, AtoiSaturatesAsOnTheTarget) {
  const struct {
    const char *text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"  42x", 42},
      {"-7", -7},
      {"+5", 5},
      {"--5", 0},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-99999999999", INT32_MIN},
      {"257", 257},
      {nullptr, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(convAtoi(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

// The range test looks at the magnitude before the sign is applied: "-2" has magnitude 2, which
// fits, and 0 - 2 in 32 bits is 4294967294.
TEST(Conversions, StrtoulBase10SaturatesAt32Bits) {
  const struct {
    const char *text;
    uint32_t expected;
  } cases[] = {
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999999999999", 4294967295u},
      {"-1", 4294967295u},
      {"-2", 4294967294u},
      {"", 0},
      {"x1", 0},
      {" 600", 600},
      {"--1", 0},
      {"+7", 7},
      {" -3", 4294967293u},
      {"-4294967295", 1},            // a negative magnitude within 32 bits is negated
      {"-4294967296", 4294967295u},  // a larger one saturates, sign or not
      {"-99999999999999999999", 4294967295u},
  };
  for (const auto &c : cases) EXPECT_EQ(convStrtoul10(c.text), c.expected) << c.text;
}

TEST(Conversions, StrtolBase16SaturatesAt32Bits) {
  EXPECT_EQ(convStrtol16("2001"), 0x2001);
  EXPECT_EQ(convStrtol16("db8"), 0xdb8);
  EXPECT_EQ(convStrtol16("0x1F"), 0x1f);
  // Nine hex digits exceed 32 bits, so either sign ends at its limit.
  EXPECT_EQ(convStrtol16("123456789"), 0x7fffffff);
  EXPECT_EQ(convStrtol16("-123456789"), INT32_MIN);
  EXPECT_EQ(convStrtol16("zz"), 0);
  EXPECT_EQ(convStrtol16(""), 0);
}

TEST(Conversions, FlagIsOneForAnyNonzeroValue) {
  EXPECT_EQ(convFlag("5"), 1);
  EXPECT_EQ(convFlag("-1"), 1);
  EXPECT_EQ(convFlag("0"), 0);
  EXPECT_EQ(convFlag("abc"), 0);
  EXPECT_EQ(convFlag(""), 0);
}

TEST(CopyText, CutsToTheFieldAndKeepsTheBytesAfterTheTerminator) {
  // A field of 8 bytes at the start of a block whose last byte no copy may reach.
  char block[9];
  // The fill shows which bytes copyText leaves alone: "ab" puts its terminator at index 2, so
  // index 3 must still hold x.
  memset(block, 'x', sizeof block);
  char *field = block;
  const size_t width = 8;
  copyText(field, width, "ab");
  EXPECT_STREQ(field, "ab");
  EXPECT_EQ(field[3], 'x') << "bytes after the terminator are the stored ones";
  // Width 8 leaves room for seven characters, with the terminator at index 7; index 8 is outside
  // the field.
  copyText(field, width, "0123456789");
  EXPECT_STREQ(field, "0123456");
  EXPECT_EQ(block[8], 'x') << "nothing is written past the field";
  copyText(field, width, nullptr);
  EXPECT_STREQ(field, "");
}

}  // namespace
