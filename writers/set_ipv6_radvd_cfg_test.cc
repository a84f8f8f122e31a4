/*
 * Runs the radvd settings writer against a fake host and checks what it stores, prints and reads.
 * Each test seeds stored items or request variables, calls the handler, then takes the record back
 * as raw bytes. Fields are checked at literal byte offsets, not through the record's struct, so a
 * moved or resized field fails here even if the writer and the struct still agree. The two prefix
 * entries start at bytes 96 and 204, and sums such as 204 + 66 mean an entry's start plus a
 * field's offset inside it.
 */
#include <string.h>

#include <string>
#include <vector>

#include "module/handlers.h"
#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;

// The little-endian number of |width| bytes at |offset| of |bytes|.
uint32_t numberAt(const std::vector<uint8_t> &bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  // Byte i is shifted by 8 * i, so bytes 08 07 give 8 + 7 * 256 = 1800. Keep the width at 4 or
  // less, since a fifth byte would be shifted by the full 32 bits of the result. An offset past
  // the end throws from at() instead of reading stray memory.
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
  return value;
}

// Stops at the first zero byte or at the field's width. A field that lost its terminator therefore
// comes back at full width, 32 characters where a correctly cut text gives 31. The pointer is not
// range checked, so the caller must pass a field that lies inside the vector.
std::string textAt(const std::vector<uint8_t> &bytes, size_t offset, size_t width) {
  const char *start = reinterpret_cast<const char *>(bytes.data() + offset);
  return std::string(start, strnlen(start, width));
}

class RadvdCfgTest : public tp::PlatformTest {
 protected:
  // Returns a vector by value, a snapshot of the moment. Fetch it after the handler call whose
  // effect is being checked.
  std::vector<uint8_t> storedRecord() { return fake::storedValue(MIB_IPV6_RADVD_CFG); }
};

// An empty request is not a no-op: the handler falls back to empty defaults, which convert to 0
// and are written over whatever was stored.
TEST_F(RadvdCfgTest, AbsentVariablesStoreZerosAndEmptyTextsWithoutAReply) {
  // Stored values that every field must lose, texts included.
  std::vector<uint8_t> junk(sizeof(RadvdCfgRecord), 0x5a);
  fake::putBytes(MIB_IPV6_RADVD_CFG, junk);
  // Nonzero starting values, so the zeros expected below can come from nothing but a write by the
  // handler.
  fake::putInt(MIB_IPV6_DHCP_PD_ENABLE, 1);
  fake::putInt(MIB_IPV6_WAN_ENABLE, 1);
  fake::putInt(MIB_IPV6_PREFIX_TYPE, 3);

  tp::CallResult r = call(setIPv6RadvdCfg);

  EXPECT_EQ(r.result, 0);
  // The prefix line appears twice because the handler fetches and prints the shared variable once
  // per entry, even when it is empty.
  EXPECT_EQ(r.out, "enable = 0\ntmpstr = \ntmpstr = \n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(host().events.empty()) << "no init script and no reply";
  // Checks order as well as content: the three single items go first and the record last, with no
  // further item written.
  EXPECT_EQ(tp::writtenIds(), (std::vector<int>{MIB_IPV6_DHCP_PD_ENABLE, MIB_IPV6_WAN_ENABLE,
                                                MIB_IPV6_PREFIX_TYPE, MIB_IPV6_RADVD_CFG}));
  EXPECT_EQ(fake::storedInt(MIB_IPV6_DHCP_PD_ENABLE), 0);
  EXPECT_EQ(fake::storedInt(MIB_IPV6_WAN_ENABLE), 0);
  EXPECT_EQ(fake::storedInt(MIB_IPV6_PREFIX_TYPE), 0);

  std::vector<uint8_t> rec = storedRecord();
  // Every number and flag is 0; each text is empty, its later bytes as stored.
  const struct {
    // The second entry repeats the first 108 bytes later, so 160 pairs with 268 and 203 with 311.
    size_t offset, width;
  } numbers[] = {{0, 1},   {33, 4},  {37, 4},  {41, 4},  {45, 1},  {46, 1},  {47, 4},
                 {51, 4},  {55, 4},  {59, 1},  {60, 2},  {94, 1},  {95, 1},  {160, 1},
                 {161, 1}, {162, 4}, {166, 4}, {170, 1}, {203, 1}, {268, 1}, {269, 1},
                 {270, 4}, {274, 4}, {278, 1}, {311, 1}};
  for (const auto &n : numbers) EXPECT_EQ(numberAt(rec, n.offset, n.width), 0u) << n.offset;
  // Storing an empty text changes one byte, the terminator at the start of the field. The next
  // byte must still hold the 0x5a that was read from the store.
  for (size_t textOffset : {1, 62, 96, 171, 204, 279}) {
    EXPECT_EQ(rec[textOffset], 0) << textOffset;
    EXPECT_EQ(rec[textOffset + 1], 0x5a) << "bytes after the terminator keep the stored ones";
  }
}

// Sends one variable per case and compares the whole record, which pins offset, width and
// conversion together.
TEST_F(RadvdCfgTest, EachVariableLandsAtItsOffsetWithItsConversion) {
  // The expected number is the raw field read as unsigned, so "-1" in four bytes is 0xffffffff.
  // Narrow fields keep the low bytes: 300 in one byte leaves 300 - 256 = 44, and 65537 in two
  // bytes leaves 1.
  const struct {
    const char *name;
    const char *text;
    size_t offset, width;
    uint32_t expected;
  } cases[] = {
      {"enable_radvd", "1", 0, 1, 1},
      {"enable_radvd", "257", 0, 1, 1},  // low 8 bits
      {"MaxRtrAdvInterval", "600", 33, 4, 600},
      {"MaxRtrAdvInterval", "-1", 33, 4, 0xffffffffu},
      {"MinRtrAdvInterval", "200", 37, 4, 200},
      {"MinDelayBetweenRAs", "3", 41, 4, 3},
      {"AdvManagedFlag", "5", 45, 1, 1},
      {"AdvManagedFlag", "abc", 45, 1, 0},
      {"AdvOtherConfigFlag", "-1", 46, 1, 1},
      {"AdvLinkMTU", "1480", 47, 4, 1480},
      {"AdvLinkMTU", "99999999999", 47, 4, 2147483647u},  // atoi saturates at 32 bits
      {"AdvReachableTime", "4294967295", 51, 4, 4294967295u},
      {"AdvReachableTime", "4294967296", 51, 4, 4294967295u},
      {"AdvRetransTimer", "1000", 55, 4, 1000},
      // Every strtoul variable takes values above atoi's 32-bit limit.
      {"AdvRetransTimer", "3000000000", 55, 4, 3000000000u},
      {"AdvCurHopLimit", "300", 59, 1, 44},
      {"AdvDefaultLifetime", "1800", 60, 2, 1800},
      {"AdvDefaultLifetime", "65537", 60, 2, 1},
      {"AdvsourceLLAddress", "1", 94, 1, 1},
      {"UnicastOnly", "2", 95, 1, 1},
      {"Enabled_0", "1", 96 + 107, 1, 1},
      {"AdvOnLinkFlag_0", "7", 96 + 64, 1, 1},
      {"AdvAutonomousFlag_0", "1", 96 + 65, 1, 1},
      {"AdvValidLifetime_0", "4294967295", 96 + 66, 4, 4294967295u},
      {"AdvPreferredLifetime_0", "604800", 96 + 70, 4, 604800},
      {"AdvPreferredLifetime_0", "4294967294", 96 + 70, 4, 4294967294u},
      {"AdvRouterAddr_0", "1", 96 + 74, 1, 1},
      {"Enabled_1", "1", 311, 1, 1},
      {"AdvOnLinkFlag_1", "1", 204 + 64, 1, 1},
      {"AdvAutonomousFlag_1", "1", 204 + 65, 1, 1},
      {"AdvValidLifetime_1", "86400", 204 + 66, 4, 86400},
      {"AdvValidLifetime_1", "2147483648", 204 + 66, 4, 2147483648u},
      {"AdvPreferredLifetime_1", "14400", 204 + 70, 4, 14400},
      {"AdvPreferredLifetime_1", "3000000000", 204 + 70, 4, 3000000000u},
      {"AdvRouterAddr_1", "1", 204 + 74, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.text);
    reset();
    fake::Request request;
    request.vars[c.name] = c.text;
    call(setIPv6RadvdCfg, request);
    std::vector<uint8_t> rec = storedRecord();
    EXPECT_EQ(numberAt(rec, c.offset, c.width), c.expected) << c.name << "=" << c.text;
    // Nothing else of the record is touched by this one variable.
    std::vector<uint8_t> rest = rec;
    // Blanks the bytes already checked, so the remainder can be compared with an all-zero record.
    // If AdvOnLinkFlag_0 also set the second entry's flag at 268, this comparison would fail.
    for (size_t i = 0; i < c.width; ++i) rest[c.offset + i] = 0;
    EXPECT_EQ(rest, std::vector<uint8_t>(sizeof(RadvdCfgRecord), 0)) << c.name;
  }
}

// The printed number and the stored byte differ on purpose. "99999999999" saturates to 2147483647,
// which is 0x7fffffff, so the full value is printed while the record keeps 0xff.
TEST_F(RadvdCfgTest, PrintsTheWholeEnableValueAndTheSharedPrefixTwice) {
  const struct {
    const char *enable;
    const char *out;
    uint8_t stored;
  } cases[] = {
      {"257", "enable = 257\n", 1},
      {"99999999999", "enable = 2147483647\n", 0xff},
      {"-1", "enable = -1\n", 0xff},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.enable);
    reset();
    fake::Request request;
    request.vars = {{"enable_radvd", c.enable}, {"Prefix", "2001:db8:1::/64"}};
    tp::CallResult r = call(setIPv6RadvdCfg, request);
    EXPECT_EQ(r.out, std::string(c.out) + "tmpstr = 2001:db8:1::/64\ntmpstr = 2001:db8:1::/64\n");
    std::vector<uint8_t> rec = storedRecord();
    EXPECT_EQ(rec[0], c.stored) << c.enable;
    EXPECT_EQ(textAt(rec, 96, 64), "2001:db8:1::/64");
    EXPECT_EQ(textAt(rec, 204, 64), "2001:db8:1::/64");
  }
}

// Gives the two entries different values, so a swapped or ignored index shows up, then pins the
// full sequence of variable reads.
TEST_F(RadvdCfgTest, EntriesTakeTheirOwnIndexedVariables) {
  fake::Request request;
  request.vars = {{"Enabled_0", "1"},
                  {"if6to4_0", "tun0"},
                  {"if6to4_1", "tun1"},
                  {"AdvValidLifetime_0", "100"},
                  {"AdvValidLifetime_1", "200"}};
  call(setIPv6RadvdCfg, request);
  std::vector<uint8_t> rec = storedRecord();
  EXPECT_EQ(rec[96 + 107], 1) << "entry 0 enabled";
  EXPECT_EQ(rec[311], 0) << "Enabled_1 absent: entry 1 disabled";
  EXPECT_EQ(textAt(rec, 96 + 75, 32), "tun0");
  EXPECT_EQ(textAt(rec, 204 + 75, 32), "tun1");
  EXPECT_EQ(numberAt(rec, 96 + 66, 4), 100u);
  EXPECT_EQ(numberAt(rec, 204 + 66, 4), 200u);

  const std::vector<std::string> entryNames = {"Enabled_%",          "Prefix",
                                               "AdvOnLinkFlag_%",    "AdvAutonomousFlag_%",
                                               "AdvValidLifetime_%", "AdvPreferredLifetime_%",
                                               "AdvRouterAddr_%",    "if6to4_%"};
  std::vector<std::string> expected = {
      "enable_dhcpv6pd",    "wan_enable",         "prefix_type",        "enable_radvd",
      "RadvdInterFaceName", "MaxRtrAdvInterval",  "MinRtrAdvInterval",  "MinDelayBetweenRAs",
      "AdvManagedFlag",     "AdvOtherConfigFlag", "AdvLinkMTU",         "AdvReachableTime",
      "AdvRetransTimer",    "AdvCurHopLimit",     "AdvDefaultLifetime", "AdvDefaultPreference",
      "AdvsourceLLAddress", "UnicastOnly"};
  for (char k : {'0', '1'}) {
    // Taken by copy because the name is rewritten for each entry; through a reference the '%'
    // would be gone before the second round. "Prefix" has no '%' and so is expected twice under
    // the same name.
    for (std::string name : entryNames) {
      if (name.back() == '%') name.back() = k;
      expected.push_back(name);
    }
  }
  // Order and repeats both count: 18 reads for the items and record, then 8 for each entry, 34 in
  // all. Adding or moving a row in the writer's tables means changing this list too.
  EXPECT_EQ(host().varsRead, expected);
}

// Each 300-character text must stop one byte short of its field's width to leave room for the
// terminator: 31 characters in 32 bytes, 63 in 64. The byte after each field is where an overrun
// would show first, so set neighbours must keep their values.
TEST_F(RadvdCfgTest, LongTextsAreCutInsideTheirFields) {
  const std::string longText(300, 'n');
  fake::Request request;
  request.vars = {{"RadvdInterFaceName", longText},
                  {"MaxRtrAdvInterval", "600"},
                  {"AdvDefaultPreference", longText},
                  {"AdvsourceLLAddress", "1"},
                  {"Prefix", longText},
                  {"AdvOnLinkFlag_0", "1"},
                  {"if6to4_0", longText},
                  {"Enabled_0", "1"},
                  {"if6to4_1", longText}};
  call(setIPv6RadvdCfg, request);
  std::vector<uint8_t> rec = storedRecord();
  EXPECT_EQ(textAt(rec, 1, 32), std::string(31, 'n'));
  EXPECT_EQ(numberAt(rec, 33, 4), 600u) << "the field after interfaceName is intact";
  EXPECT_EQ(textAt(rec, 62, 32), std::string(31, 'n'));
  EXPECT_EQ(rec[94], 1);
  EXPECT_EQ(textAt(rec, 96, 64), std::string(63, 'n'));
  EXPECT_EQ(rec[96 + 64], 1);
  EXPECT_EQ(textAt(rec, 96 + 75, 32), std::string(31, 'n'));
  EXPECT_EQ(rec[96 + 107], 1);
  EXPECT_EQ(textAt(rec, 204 + 75, 32), std::string(31, 'n'));
  // The second entry's last text ends at byte 310, so this flag, whose variable was not sent, must
  // still be 0.
  EXPECT_EQ(rec[311], 0);
}

TEST_F(RadvdCfgTest, TextsKeepTheStoredBytesAfterTheirTerminator) {
  std::vector<uint8_t> stored(sizeof(RadvdCfgRecord), 0);
  // Copies 15 bytes, the 14 characters and their terminator. Storing "br0" then replaces the first
  // four, "eth1", with three letters and a zero, and "-long-name" stays behind it.
  memcpy(stored.data() + 1, "eth1-long-name", 15);
  fake::putBytes(MIB_IPV6_RADVD_CFG, stored);
  fake::Request request;
  request.vars = {{"RadvdInterFaceName", "br0"}};
  call(setIPv6RadvdCfg, request);
  std::vector<uint8_t> rec = storedRecord();
  // Compares with an explicit length, since a plain C string comparison would stop at the zero
  // after "br0" and miss the tail.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec.data() + 1), 15),
            std::string("br0\0-long-name\0", 15));
}

// The store holds 0x5a throughout but the read fails, so none of those bytes may reach the record
// written back. The handler still writes after the failure.
TEST_F(RadvdCfgTest, FailedReadOfTheRecordLeavesZerosUnderTheSetFields) {
  fake::putBytes(MIB_IPV6_RADVD_CFG, std::vector<uint8_t>(sizeof(RadvdCfgRecord), 0x5a));
  fake::failGet(MIB_IPV6_RADVD_CFG);
  fake::Request request;
  request.vars = {{"RadvdInterFaceName", "br0"}, {"Prefix", "2001:db8::/64"}};
  call(setIPv6RadvdCfg, request);
  std::vector<uint8_t> expected(sizeof(RadvdCfgRecord), 0);
  // No terminators are copied, because the expected record is already zero behind each text.
  memcpy(expected.data() + 1, "br0", 3);
  memcpy(expected.data() + 96, "2001:db8::/64", 13);
  memcpy(expected.data() + 204, "2001:db8::/64", 13);
  EXPECT_EQ(storedRecord(), expected);
}

// A null result and an empty text must act differently: the first leaves the item alone, the
// second stores 0.
TEST_F(RadvdCfgTest, PrefixDelegationIsSkippedOnlyForANullResult) {
  fake::putInt(MIB_IPV6_DHCP_PD_ENABLE, 1);
  fake::Request nullPd;
  nullPd.nulls = {"enable_dhcpv6pd"};
  nullPd.vars = {{"wan_enable", "1"}, {"prefix_type", "2"}};
  call(setIPv6RadvdCfg, nullPd);
  // The item's absence from the written ids shows that no write took place, which the unchanged
  // value 1 alone could not prove.
  EXPECT_EQ(tp::writtenIds(),
            (std::vector<int>{MIB_IPV6_WAN_ENABLE, MIB_IPV6_PREFIX_TYPE, MIB_IPV6_RADVD_CFG}));
  EXPECT_EQ(fake::storedInt(MIB_IPV6_DHCP_PD_ENABLE), 1);
  EXPECT_EQ(fake::storedInt(MIB_IPV6_WAN_ENABLE), 1);
  EXPECT_EQ(fake::storedInt(MIB_IPV6_PREFIX_TYPE), 2);

  // Runs on the same store, where the item is still 1, so the final 0 has to come from this second
  // call.
  fake::Request emptyPd;
  emptyPd.vars = {{"enable_dhcpv6pd", ""}};
  call(setIPv6RadvdCfg, emptyPd);
  EXPECT_EQ(fake::storedInt(MIB_IPV6_DHCP_PD_ENABLE), 0);
}

}  // namespace
