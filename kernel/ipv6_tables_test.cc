/*
 * Checks the kernel table searches and the address text forms against expected results. The table
 * tests write a made-up if_inet6 or ipv6_route table through the fixture, run a search on it and
 * compare the return value and, on a match, the filled entry. Most are driven by arrays of named
 * cases, with SCOPED_TRACE putting the case name into a failure message. The address form tests
 * need no table and call the parser, the formatters and the byte tests directly.
 */
#include "kernel/ipv6_tables.h"

#include <string>
#include <vector>

#include "tests/platform/test_platform.h"

namespace {

class TablesTest : public tp::PlatformTest {};

using fake::ifInet6Line;
using fake::routeLine;

// Addresses are written as in the kernel tables, 32 hexadecimal digits without colons: fe80::1,
// 2001:db8::1 and 2001:db8::2. Being std::string, they can be joined into table text with +.
const std::string kLl1 = "fe800000000000000000000000000001";
const std::string kGlobal1 = "20010db8000000000000000000000001";
const std::string kGlobal2 = "20010db8000000000000000000000002";

TEST_F(TablesTest, AddressSearches) {
  // An entry that stops converting early returns fewer than six fields, and the search reads on
  // from where the scan stopped. In the over-long case the first three reads each fill only the
  // address, with 63 characters, and fail on the next z; the fourth takes the remaining 11 and
  // completes an entry.
  const struct {
    const char *name;
    std::string table;
    const char *ifname;
    bool linkLocal;
    // The return value of the search: 1 for found, 0 for none. The address and prefix below are
    // compared only for 1.
    int expected;
    const char *addr;
    // Decimal here but hexadecimal in the table text, so "40" is expected as 64 and "80" as 128.
    uint32_t prefix;
  } cases[] = {
      {"first global in table order",
       ifInet6Line(kGlobal1, "40", "eth1") + ifInet6Line(kGlobal2, "40", "eth1"), "eth1", false, 1,
       "20010db8000000000000000000000001", 64},
      {"link-local found after a global",
       ifInet6Line(kGlobal1, "40", "eth1") + ifInet6Line(kLl1, "40", "eth1"), "eth1", true, 1,
       "fe800000000000000000000000000001", 64},
      {"global passes over a leading link-local",
       ifInet6Line(kLl1, "40", "eth1") + ifInet6Line(kGlobal2, "80", "eth1"), "eth1", false, 1,
       "20010db8000000000000000000000002", 128},
      {"fe81 counts as global", ifInet6Line("fe810000000000000000000000000001", "40", "eth1"),
       "eth1", false, 1, "fe810000000000000000000000000001", 64},
      {"FE80 in capitals is link-local",
       ifInet6Line("FE800000000000000000000000000001", "40", "eth1"), "eth1", true, 1,
       "FE800000000000000000000000000001", 64},
      {"eth10 and br0 are not eth1",
       ifInet6Line(kGlobal1, "40", "eth10") + ifInet6Line(kGlobal2, "40", "br0"), "eth1", false, 0,
       "", 0},
      {"empty table", "", "eth1", false, 0, "", 0},
      // The short line's entry takes the next line's address as its name (cut at 31
      // characters); the address's last digit starts the next entry, which ends on "eth1".
      {"a line lacking its last field takes it from the next line",
       kGlobal1 + " 02 40 00 80\n" + ifInet6Line(kGlobal2, "40", "eth1"), "eth1", false, 1, "2",
       64},
      // 200 characters are read as fields of 63, 63, 63 and 11; the last one starts a whole
      // entry. Nothing is written past a field.
      {"an over-long token stays inside its fields", std::string(200, 'z') + " 02 40 00 80 eth1\n",
       "eth1", false, 1, "zzzzzzzzzzz", 64},
      // The table ends inside its last line: the entry has five fields, and the name it would
      // need is still the one of the line before.
      {"a last line cut before its name is no entry",
       ifInet6Line(kLl1, "40", "eth1") + kGlobal1 + " 02 40 00 80", "eth1", false, 0, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    writeIfInet6(c.table);
    IfInet6Entry entry;
    // EXPECT_EQ does not stop the test, so after a failed search the checks below still read the
    // entry; clearing it keeps those reads defined.
    memset(&entry, 0, sizeof entry);
    EXPECT_EQ(findIfInet6Addr(c.ifname, c.linkLocal, &entry), c.expected);
    int visited = 0;
    // The visitor type is a plain function pointer, so the lambda may capture nothing and the
    // counter travels through the context pointer.
    auto count = [](const IfInet6Entry *, void *n) { ++*static_cast<int *>(n); };
    forEachIfInet6Addr(c.ifname, c.linkLocal, count, &visited);
    // The visit ignores the address flags while the search skips unusable addresses. The two agree
    // here because a row that passes the name and link-local tests in these cases is also usable.
    EXPECT_EQ(visited > 0 ? 1 : 0, c.expected) << "the visit sees the same entries";
    if (c.expected == 1) {
      EXPECT_STREQ(entry.addrText, c.addr);
      EXPECT_EQ(entry.prefixLen, c.prefix);
      uint8_t bytes[16];
      // The expected bytes come from the same parser, so addresses that are not whole work too:
      // "zzzzzzzzzzz" converts nothing and leaves sixteen zero bytes, and "2" gives 0x02 followed
      // by zeros.
      parseIPv6Hex(c.addr, bytes);
      EXPECT_EQ(memcmp(entry.addrBytes, bytes, 16), 0);
    }
  }
}

// The kernel lists an interface's addresses in hash order, so the ones whose detection failed or
// is still running, and the ones left deprecated by a renumbering, come first as often as not.
TEST_F(TablesTest, AddressSearchTakesTheBestStateFirstInTableOrder) {
  // Flags are hexadecimal text as in the table's fifth column; a row that names no interface
  // belongs to the one searched for.
  struct Row {
    const char *flags;
    const char *dev = "eth1";
  };
  // The flags combine bits, and addressRank tests them from worst to best. "4c" is 40 + 08 + 04,
  // and the failed detection outweighs optimistic; "45" is 40 + 04 + 01, usable but temporary, so
  // a later "00" wins. For "21", "20", "01" the ranks are 2, 2 and 1, which gives row 2. On equal
  // ranks the earlier row stays.
  const struct {
    const char *name;
    std::vector<Row> rows;  // row i holds 2001:db8::i (fe80::i for the link-local search)
    bool linkLocal;
    int expected;  // the row found, -1 for none
  } cases[] = {
      {"permanent and no flags: the first in table order", {{"80"}, {"00"}}, false, 0},
      {"no flags, then permanent", {{"00"}, {"80"}}, false, 0},
      {"nodad and home address are plain flags", {{"02"}, {"10"}, {"80"}}, false, 0},
      {"duplicate passed over", {{"08"}, {"80"}}, false, 1},
      {"duplicate permanent passed over", {{"88"}, {"00"}}, false, 1},
      {"tentative passed over", {{"40"}, {"00"}}, false, 1},
      {"tentative permanent (a static one under detection) passed over",
       {{"c0"}, {"80"}},
       false,
       1},
      {"tentative optimistic is usable", {{"44"}, {"80"}}, false, 0},
      {"duplicate optimistic passed over", {{"4c"}, {"80"}}, false, 1},
      {"deprecated, then temporary, then public: public", {{"20"}, {"01"}, {"00"}}, false, 2},
      {"deprecated, then temporary: temporary", {{"20"}, {"01"}}, false, 1},
      {"first temporary in table order", {{"20"}, {"01"}, {"01"}}, false, 1},
      {"optimistic temporary counts as temporary", {{"45"}, {"00"}}, false, 1},
      {"only deprecated: the first of them", {{"20"}, {"21"}}, false, 0},
      {"deprecated temporary is deprecated", {{"21"}, {"20"}, {"01"}}, false, 2},
      {"deprecated kept over an unusable one", {{"08"}, {"40"}, {"a0"}}, false, 2},
      {"only unusable ones: none", {{"08"}, {"40"}, {"c8"}}, false, -1},
      {"another interface's public one does not end the search",
       {{"20"}, {"00", "eth10"}, {"00", "br0"}, {"01"}},
       false,
       3},
      {"the link-local search too", {{"40"}, {"20"}, {"80"}}, true, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string table;
    std::vector<std::string> addrs;
    int matching = 0;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // Room for the 16 digits of the largest 64-bit size_t and the terminator, although the row
      // numbers here need only two digits.
      char last[17];
      snprintf(last, sizeof last, "%02zx", i);
      std::string head = c.linkLocal ? "fe80" : "20010db8";
      // Pads the head to 30 digits so that the two digits of the row number make 32: row 1 becomes
      // 20010db8, 22 zeros and 01.
      addrs.push_back(head + std::string(30 - head.size(), '0') + last);
      // Each row has its own prefix length, so the entry found is the row's, not the last read.
      char prefix[17];
      snprintf(prefix, sizeof prefix, "%02zx", 0x40 + i);
      table += ifInet6Line(addrs.back(), prefix, c.rows[i].dev, c.rows[i].flags);
      // The rows of a case share one address kind, the one searched for, so the interface name
      // alone decides what the visit must count.
      if (strcmp(c.rows[i].dev, "eth1") == 0) ++matching;
    }
    writeIfInet6(table);
    IfInet6Entry entry;
    memset(&entry, 0, sizeof entry);
    // The -1 in the case table means that no row is found, for which the search returns 0; its own
    // -1 is kept for a table that cannot be opened.
    EXPECT_EQ(findIfInet6Addr("eth1", c.linkLocal, &entry), c.expected < 0 ? 0 : 1);
    if (c.expected >= 0) {
      EXPECT_EQ(entry.addrText, addrs[c.expected]);
      // Ties the entry to its row: row 2 was written with prefix "42", which reads back as 66, or
      // 0x40 + 2. A search that filled the entry from the last line read would fail here.
      EXPECT_EQ(entry.prefixLen, 0x40u + c.expected);
      EXPECT_EQ(entry.flags, strtoul(c.rows[c.expected].flags, nullptr, 16));
      uint8_t bytes[16];
      parseIPv6Hex(addrs[c.expected].c_str(), bytes);
      EXPECT_EQ(memcmp(entry.addrBytes, bytes, 16), 0);
    }
    // The release's visit takes every state: a duplicate or deprecated address is removed too.
    int visited = 0;
    auto count = [](const IfInet6Entry *, void *n) { ++*static_cast<int *>(n); };
    EXPECT_EQ(forEachIfInet6Addr("eth1", c.linkLocal, count, &visited), matching);
  }
}

// This test writes no table, so the open fails and the searches return before they touch the
// entry, which is why both may stay uninitialised. An empty table is a different result: the case
// tables expect 0 for it.
TEST_F(TablesTest, SearchesReportAMissingTable) {
  IfInet6Entry a;
  IPv6RouteEntry r;
  EXPECT_EQ(findIfInet6Addr("eth1", false, &a), -1);
  EXPECT_EQ(forEachIfInet6Addr(
                "eth1", false, [](const IfInet6Entry *, void *) {}, nullptr),
            -1);
  EXPECT_EQ(findIPv6DefaultGw("eth1", &r), -1);
}

TEST_F(TablesTest, ForEachVisitsEveryMatchInOrder) {
  // Of the four rows only the first and third match: the second is link-local and the fourth
  // belongs to br0.
  writeIfInet6(ifInet6Line(kGlobal1, "40", "eth1") + ifInet6Line(kLl1, "40", "eth1") +
               ifInet6Line(kGlobal2, "80", "eth1") + ifInet6Line(kGlobal1, "40", "br0"));
  std::vector<std::string> seen;
  int n = forEachIfInet6Addr(
      "eth1", false,
      [](const IfInet6Entry *e, void *ctx) {
        char text[kIPv6TextSize];
        // The visit parses the address before it calls the visitor, so the bytes are ready here.
        formatIPv6Colon(e->addrBytes, text);
        // The text is copied into the vector because the entry is overwritten by the next read and
        // the local buffer ends with this call.
        static_cast<std::vector<std::string> *>(ctx)->push_back(text);
      },
      &seen);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"2001:0db8:0000:0000:0000:0000:0000:0001",
                                            "2001:0db8:0000:0000:0000:0000:0000:0002"}));
}

TEST_F(TablesTest, DefaultGatewaySearch) {
  // Rejected rows differ from an accepted one in the field under test: the non-zero destination,
  // for example, comes with a link-local next hop on the right interface. In the cut line the next
  // hop is link-local as well, so only the count of nine fields instead of ten keeps it from being
  // taken.
  const struct {
    const char *name;
    std::string table;
    int expected;
    const char *nextHop;
  } cases[] = {
      {"zero next hop passed over, later link-local found",
       routeLine(fake::kZeroAddr, fake::kZeroAddr, "eth1") +
           routeLine(fake::kZeroAddr, kLl1, "eth1"),
       1, kLl1.c_str()},
      {"other interface passed over", routeLine(fake::kZeroAddr, kLl1, "br0"), 0, ""},
      {"global next hop passed over", routeLine(fake::kZeroAddr, kGlobal1, "eth1"), 0, ""},
      {"non-zero destination is not a default route", routeLine(kGlobal1, kLl1, "eth1", "40"), 0,
       ""},
      {"any destination prefix length", routeLine(fake::kZeroAddr, kLl1, "eth1", "40"), 1,
       kLl1.c_str()},
      {"empty table", "", 0, ""},
      // Nine fields: the name is still "eth1" from the line before.
      {"a last line cut before its name is no route",
       routeLine(fake::kZeroAddr, kGlobal1, "eth1") + fake::kZeroAddr + " 00 " + fake::kZeroAddr +
           " 00 " + kLl1 + " 00000400 00000001 00000000 00000003",
       0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    writeRoutes(c.table);
    IPv6RouteEntry entry;
    memset(&entry, 0, sizeof entry);
    EXPECT_EQ(findIPv6DefaultGw("eth1", &entry), c.expected);
    // The gateway search scans straight into the caller's entry, so after a 0 it may hold the last
    // route read, not a result. Its fields mean something only after 1.
    if (c.expected == 1) {
      EXPECT_STREQ(entry.nextHopText, c.nextHop);
      EXPECT_TRUE(isIPv6LinkLocal(entry.nextHopBytes));
      EXPECT_TRUE(isIPv6AllZero(entry.dstBytes));
    }
  }
}

TEST(AddressForms, ColonAndGroupForms) {
  uint8_t bytes[16];
  EXPECT_EQ(parseIPv6Hex("fe800000000000000000000000000001", bytes), 16);
  char text[kIPv6TextSize];
  formatIPv6Colon(bytes, text);
  EXPECT_STREQ(text, "fe80:0000:0000:0000:0000:0000:0000:0001");
  // The group 0xdb8 checks that leading zeros are kept: it has to come out as 0db8.
  const uint16_t groups[8] = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1};
  formatIPv6Groups(groups, true, text);
  EXPECT_STREQ(text, "2001:0db8:0000:0000:0000:0000:0000:0001");
  formatIPv6Groups(groups, false, text);
  EXPECT_STREQ(text, "20010db8000000000000000000000001");
  // The widest groups give the same length as zeros do: 32 digits and 7 colons, 39 characters,
  // which with the terminator fill kIPv6TextSize exactly.
  const uint16_t ones[8] = {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
  formatIPv6Groups(ones, true, text);
  EXPECT_EQ(strlen(text), 39u);
}

TEST(AddressForms, HexFormsAreThoseOfPrintf) {
  // The forms are written digit by digit; printf's "%02x" and "%04x" are the reference, over
  // every byte value in every place.
  for (int start = 0; start < 256; ++start) {
    uint8_t b[16];
    uint16_t g[8];
    // Steps of 17 make neighbouring bytes differ in both digits: start 0 gives 00, 11, 22 up to
    // ff. The cast wraps at 256, so over the 256 starts each place takes every byte value once.
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(start + 17 * i);
    // The even byte is the high half of its group, so for start 0 the first group is 0x0011;
    // formatIPv6Groups must split it back in the same order.
    for (int k = 0; k < 8; ++k) g[k] = static_cast<uint16_t>(b[2 * k] << 8 | b[2 * k + 1]);
    char want[64];
    char text[kIPv6TextSize];
    snprintf(want, sizeof want,
             "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    formatIPv6Colon(b, text);
    // ASSERT leaves the test at the first mismatch, so a broken formatter does not report up to
    // 256 times; the message carries the start value.
    ASSERT_STREQ(text, want) << start;
    formatIPv6Groups(g, true, text);
    ASSERT_STREQ(text, want) << start;
    snprintf(want, sizeof want, "%04x%04x%04x%04x%04x%04x%04x%04x", g[0], g[1], g[2], g[3], g[4],
             g[5], g[6], g[7]);
    formatIPv6Groups(g, false, text);
    ASSERT_STREQ(text, want) << start;
    formatHexBytes(b, 16, 0, text);
    ASSERT_STREQ(text, want) << start;
    // An odd count and a group that does not divide it.
    snprintf(want, sizeof want, "%02x%02x%02x:%02x%02x%02x:%02x", b[0], b[1], b[2], b[3], b[4],
             b[5], b[6]);
    // Seven bytes in groups of three put colons before bytes 3 and 6 and none at the end: start 0
    // gives "001122:334455:66".
    formatHexBytes(b, 7, 3, text);
    ASSERT_STREQ(text, want) << start;
  }
  // Filled beforehand so that the empty result proves the terminator was written. With a count of
  // 0 the null source is never read.
  char text[4] = "xyz";
  formatHexBytes(nullptr, 0, 2, text);
  EXPECT_STREQ(text, "") << "nothing to write is the empty text";
}

TEST(AddressForms, LinkLocalTestIsExactlyFe80) {
  // The test compares the first two bytes exactly, so febf fails although it lies within
  // fe80::/10. Capitals pass because the comparison is made on parsed bytes, not on text.
  const struct {
    const char *text;
    bool linkLocal;
  } cases[] = {{"fe80", true},  {"FE80", true},  {"fe81", false},
               {"febf", false}, {"fec0", false}, {"2001", false}};
  for (const auto &c : cases) {
    uint8_t bytes[16];
    parseIPv6Hex((std::string(c.text) + "0000000000000000000000000001").c_str(), bytes);
    EXPECT_EQ(isIPv6LinkLocal(bytes), c.linkLocal) << c.text;
  }
  uint8_t zero[16] = {};
  EXPECT_TRUE(isIPv6AllZero(zero));
  // Sets the last byte alone, so a loop that stopped short of index 15 would be caught.
  zero[15] = 1;
  EXPECT_FALSE(isIPv6AllZero(zero));
}

}  // namespace
