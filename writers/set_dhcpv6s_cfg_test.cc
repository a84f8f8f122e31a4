/*
 * Runs setDhcpv6sCfg against a seeded store and a temporary root, and checks what it leaves
 * behind: stored items, shell commands, the server file, printed text and apply events. The
 * fixture seeds a known address, a server record and a stale file; the tests vary the request or
 * the store and compare the outcome with those seeds. Table tests call reset() for each row, so no
 * row sees what the one before it stored. Store overrides and armed read failures must come after
 * reset(), which seeds everything again.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/handlers.h"
#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;

constexpr char kConf[] = "/var/dhcp6s.conf";
constexpr char kStoredRemoval[] = "ifconfig br0 del 2001:0db8:0000:0000:0000:0000:0000:0001/64";
// The same as the module hands it to the shell: an address that is not on br0 must not fill
// the daemon's log with ifconfig's complaint.
constexpr char kStoredRemovalCommand[] =
    "ifconfig br0 del 2001:0db8:0000:0000:0000:0000:0000:0001/64 2> /dev/null";

// The record is cleared, so a text shorter than its field ends with a terminator.
void putText(char *field, size_t width, const char *text) {
  memcpy(field, text, std::min(strlen(text), width));
}

// The interface name comes last here but second in serverFile(), which follows the order of the
// file.
Dhcp6sCfgRecord serverRecord(uint8_t enabled, const char *dns, const char *start, const char *end,
                             const char *ifName) {
  Dhcp6sCfgRecord r;
  memset(&r, 0, sizeof r);
  r.enabled = enabled;
  putText(r.dnsaddr, sizeof r.dnsaddr, dns);
  putText(r.addrPoolStart, sizeof r.addrPoolStart, start);
  putText(r.addrPoolEnd, sizeof r.addrPoolEnd, end);
  putText(r.interfaceName, sizeof r.interfaceName, ifName);
  return r;
}

// Builds the expected file from its four texts. The layout must match the handler's format string
// to the byte, down to the blank between the range and its ';'.
std::string serverFile(const std::string &dns, const std::string &ifName, const std::string &start,
                       const std::string &end) {
  return "#Dns\noption domain-name-servers " + dns + ";\n\n#Interface\ninterface " + ifName +
         " {\n\taddress-pool pool1 3600;\n};\n\n#Addrs Pool\npool pool1 {\n\trange " + start +
         " to " + end + " ;\n};\n\n";
}

const std::vector<std::string> kApplied = {"init all", "setReply 30"};

// Stored: br0 has 2001:db8::1/64, the server hands out one DNS server and a pool on br0, and
// the file on disk is stale so a rewrite shows.
class Dhcpv6sCfgTest : public tp::PlatformTest {
 protected:
  // The base class runs first because it resets the store and creates the root; seeds put in
  // before it would be lost. reset() reaches this override too, so each table row starts from the
  // same seeds.
  void SetUp() override {
    tp::PlatformTest::SetUp();
    fake::putRecord(MIB_IPV6_LAN_ADDR, fake::addrRecord("2001:db8::1", 64));
    fake::putRecord(MIB_IPV6_DHCP6S_CFG,
                    serverRecord(1, "2001:db8::53", "2001:db8::100", "2001:db8::1ff", "br0"));
    fake::putInt(MIB_IPV6_WAN_ENABLE, 1);
    writeFile(kConf, "stale\n");
  }

  // Asks for 2001:db8:1::a/48 and a pool in that network. Groups 3 to 6 are left out, which stores
  // them as 0. The DNS and pool texts differ from the seeds, so a test can tell which of the two
  // was used.
  static fake::Request save() {
    fake::Request r;
    r.vars = {{"submit", "Save"},
              {"lan_ip_0", "2001"},
              {"lan_ip_1", "db8"},
              {"lan_ip_2", "1"},
              {"lan_ip_7", "a"},
              {"prefix_len_lan", "48"},
              {"enable_dhcpv6s", "1"},
              {"dnsaddr", "2001:db8:1::53 2001:db8:1::54"},
              {"interfacenameds", "br0"},
              {"addrPoolStart", "2001:db8:1::100"},
              {"addrPoolEnd", "2001:db8:1::1ff"}};
    return r;
  }

  std::string storedFile() {
    return serverFile("2001:db8::53", "br0", "2001:db8::100", "2001:db8::1ff");
  }

  // Looks for any attempt to set, failed ones included, while tp::writtenIds() lists just the
  // successful ones.
  bool stored() {
    for (const tp::StoreCall &op : tp::storeCalls()) {
      if (op.isSet) return true;
    }
    return false;
  }

  // Leaves the removal command to the caller: a request with a bad text stops before it, an
  // unreadable WAN item after it.
  void expectUntouched(const tp::CallResult &r) {
    EXPECT_NE(r.result, 0);
    EXPECT_FALSE(stored());
    EXPECT_EQ(readFile(kConf), "stale\n");
    EXPECT_TRUE(host().events.empty()) << "no apply sequence and no reply";
  }
};

TEST_F(Dhcpv6sCfgTest, SaveStoresAddressAndServerThenWritesTheFileAndApplies) {
  tp::CallResult r = call(setDhcpv6sCfg, save());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The stored address is removed, not the one the request brings; the shell redirection is not
  // an argument of ifconfig.
  EXPECT_EQ(commands(), std::vector<std::string>{kStoredRemoval});
  EXPECT_EQ(shellCommands(), std::vector<std::string>{kStoredRemovalCommand});

  // The handler reads both records before it looks at the WAN item, and writes the address before
  // the server record. Comparing the whole list also shows that no other item was read or written.
  std::vector<std::pair<bool, int>> ops;
  for (const tp::StoreCall &op : tp::storeCalls()) ops.emplace_back(op.isSet, op.id);
  EXPECT_EQ(ops, (std::vector<std::pair<bool, int>>{{false, MIB_IPV6_DHCP6S_CFG},
                                                    {false, MIB_IPV6_LAN_ADDR},
                                                    {false, MIB_IPV6_WAN_ENABLE},
                                                    {true, MIB_IPV6_LAN_ADDR},
                                                    {true, MIB_IPV6_DHCP6S_CFG}}));

  // The prefix length 48 takes the first four bytes, low byte first. Then come the groups: 0x2001
  // as 01 20, 0xdb8 as b8 0d, 1 as 01 00, four zero groups, and 0xa as 0a 00.
  std::vector<uint8_t> addr = fake::storedValue(MIB_IPV6_LAN_ADDR);
  EXPECT_EQ(addr, (std::vector<uint8_t>{48, 0, 0, 0, 0x01, 0x20, 0xb8, 0x0d, 0x01, 0x00,
                                        0,  0, 0, 0, 0,    0,    0,    0,    0x0a, 0x00}))
      << "groups the request lacks become 0";
  Dhcp6sCfgRecord s = fake::storedRecord<Dhcp6sCfgRecord>(MIB_IPV6_DHCP6S_CFG);
  EXPECT_EQ(s.enabled, 1);
  EXPECT_STREQ(s.dnsaddr, "2001:db8:1::53 2001:db8:1::54");
  EXPECT_STREQ(s.addrPoolStart, "2001:db8:1::100");
  EXPECT_STREQ(s.addrPoolEnd, "2001:db8:1::1ff");
  EXPECT_STREQ(s.interfaceName, "br0");

  EXPECT_EQ(readFile(kConf),
            "#Dns\n"
            "option domain-name-servers 2001:db8:1::53 2001:db8:1::54;\n"
            "\n"
            "#Interface\n"
            "interface br0 {\n"
            "\taddress-pool pool1 3600;\n"
            "};\n"
            "\n"
            "#Addrs Pool\n"
            "pool pool1 {\n"
            "\trange 2001:db8:1::100 to 2001:db8:1::1ff ;\n"
            "};\n"
            "\n");
  EXPECT_EQ(host().events, kApplied);
}

// The button texts must match exactly, so "save" is no save. In the last row the two flags differ:
// the WAN item is read and found 0, so nothing is stored, yet the removal, the file and the apply
// sequence still run.
TEST_F(Dhcpv6sCfgTest, WithoutASaveOrWithTheWanOffNothingIsStoredYetAllElseRuns) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> vars;
    int32_t wanEnable;
    bool storesItems;
    bool readsWanEnable;
  };
  const std::vector<Case> cases = {
      {"no gate variable", {}, 1, false, false},
      {"submit in lower case", {{"submit", "save"}}, 1, false, false},
      {"save_apply with another case", {{"save_apply", "Save & apply"}}, 1, false, false},
      {"submit Save", {{"submit", "Save"}}, 1, true, true},
      {"save_apply alone", {{"save_apply", "Save & Apply"}}, 1, true, true},
      {"other submit, save_apply",
       {{"submit", "x"}, {"save_apply", "Save & Apply"}},
       1,
       true,
       true},
      {"save with the WAN off", {{"submit", "Save"}}, 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_IPV6_WAN_ENABLE, c.wanEnable);
    fake::Request request;
    request.vars = c.vars;
    request.vars["enable_dhcpv6s"] = "0";  // keeps the stored texts, so the file is the same
    tp::CallResult r = call(setDhcpv6sCfg, request);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(commands(), std::vector<std::string>{kStoredRemoval});
    EXPECT_EQ(shellCommands(), std::vector<std::string>{kStoredRemovalCommand});
    EXPECT_EQ(shellCommands(), std::vector<std::string>{kStoredRemovalCommand});
    EXPECT_EQ(stored(), c.storesItems);
    bool readWan = false;
    for (const tp::StoreCall &op : tp::storeCalls()) readWan |= op.id == MIB_IPV6_WAN_ENABLE;
    EXPECT_EQ(readWan, c.readsWanEnable);
    EXPECT_EQ(readFile(kConf), storedFile());
    EXPECT_EQ(host().events, kApplied);
  }
}

// The removal runs before the handler acts on the failed read, so it shows here although nothing
// is stored and no file is written.
TEST_F(Dhcpv6sCfgTest, UnreadableWanEnableStopsAfterTheRemovalWithNoFileAndNoReply) {
  fake::failGet(MIB_IPV6_WAN_ENABLE);
  tp::CallResult r = call(setDhcpv6sCfg, save());
  EXPECT_EQ(r.err, "get mib 384 error!\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(commands(), std::vector<std::string>{kStoredRemoval});
  EXPECT_EQ(shellCommands(), std::vector<std::string>{kStoredRemovalCommand});
  expectUntouched(r);

  // Only a save reads the item, so without one its failure changes nothing.
  reset();
  fake::failGet(MIB_IPV6_WAN_ENABLE);
  r = call(setDhcpv6sCfg);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(kConf), storedFile());
}

TEST_F(Dhcpv6sCfgTest, AddressGroupsKeepTheLow16BitsOfTheHexValue) {
  struct Case {
    const char *text;  // null: websGetVar gives null; "<absent>": not in the request
    uint16_t group;
  };
  // The text is read as hex into 32 bits and cut to 16: 12345 is 0x12345 and keeps 0x2345, and -1
  // is all ones and keeps 0xffff. 123456789 lies above 0x7fffffff and saturates; cutting the full
  // value would give 0x6789.
  const std::vector<Case> cases = {
      {"db8", 0x0db8},
      {"12345", 0x2345},
      {"0x1f", 0x001f},
      {"", 0},
      {"<absent>", 0},
      {"zz", 0},
      {"-1", 0xffff},
      {"123456789", 0xffff},  // saturates at 0x7fffffff, as a
                              // 32-bit strtol does
      {nullptr, 0xbeef},      // leaves the stored group
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    reset();
    // Group 3 is seeded with 0xbeef so that a null, which keeps it, can be told from an absent
    // variable, which stores 0.
    fake::putRecord(MIB_IPV6_LAN_ADDR, fake::addrRecord("0:0:0:beef::1", 64));
    fake::Request request = save();
    if (c.text == nullptr) {
      request.nulls.insert("lan_ip_3");
    } else if (strcmp(c.text, "<absent>") != 0) {
      request.vars["lan_ip_3"] = c.text;
    }
    call(setDhcpv6sCfg, request);
    Ipv6AddrRecord a = fake::storedRecord<Ipv6AddrRecord>(MIB_IPV6_LAN_ADDR);
    uint16_t group = a.addr[3];
    EXPECT_EQ(group, c.group);
  }
}

TEST_F(Dhcpv6sCfgTest, PrefixLengthIsAtoiAndANullKeepsTheStoredOne) {
  // The seed has 64 and save() brings 48, so 64 for the null row shows that the stored length was
  // kept. A number beyond the int range saturates at 2147483647.
  const std::vector<std::pair<const char *, int32_t>> cases = {
      {"64", 64}, {"", 0}, {"-1", -1}, {"99999999999", 2147483647}, {nullptr, 64}};
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text == nullptr ? "null" : text);
    reset();
    fake::Request request = save();
    if (text == nullptr) {
      request.nulls.insert("prefix_len_lan");
    } else {
      request.vars["prefix_len_lan"] = text;
    }
    call(setDhcpv6sCfg, request);
    Ipv6AddrRecord a = fake::storedRecord<Ipv6AddrRecord>(MIB_IPV6_LAN_ADDR);
    int32_t prefixLen = a.prefixLen;
    EXPECT_EQ(prefixLen, expected);
  }
}

// As an integer 256 is not 0, so the texts are taken, but its low byte 0 is what the record's
// enabled field gets; 257 gives 1. An empty or null interface name passes the check and is stored
// as "br0".
TEST_F(Dhcpv6sCfgTest, EnableDecidesWhetherTheTextsAreTaken) {
  struct Case {
    const char *enable;
    const char *ifName;  // null: websGetVar gives null
    uint8_t storedEnabled;
    bool textsTaken;
    const char *storedIfName;
  };
  const std::vector<Case> cases = {
      {"0", "eth9", 0, false, "br0"},
      {"", "eth9", 0, false, "br0"},
      {"1", "wlan1-vxd.0_a", 1, true, "wlan1-vxd.0_a"},
      {"1", "", 1, true, "br0"},
      {"1", nullptr, 1, true, "br0"},
      // The whole integer decides, not the stored byte.
      {"256", "eth9", 0, true, "eth9"},
      {"257", "eth9", 1, true, "eth9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.enable) + " / " + (c.ifName == nullptr ? "null" : c.ifName));
    reset();
    fake::Request request = save();
    request.vars["enable_dhcpv6s"] = c.enable;
    if (c.ifName == nullptr) {
      request.vars.erase("interfacenameds");
      request.nulls.insert("interfacenameds");
    } else {
      request.vars["interfacenameds"] = c.ifName;
    }
    call(setDhcpv6sCfg, request);
    Dhcp6sCfgRecord s = fake::storedRecord<Dhcp6sCfgRecord>(MIB_IPV6_DHCP6S_CFG);
    EXPECT_EQ(s.enabled, c.storedEnabled);
    EXPECT_STREQ(s.interfaceName, c.storedIfName);
    if (c.textsTaken) {
      EXPECT_STREQ(s.dnsaddr, "2001:db8:1::53 2001:db8:1::54");
      EXPECT_EQ(readFile(kConf), serverFile("2001:db8:1::53 2001:db8:1::54", c.storedIfName,
                                            "2001:db8:1::100", "2001:db8:1::1ff"));
    } else {
      EXPECT_STREQ(s.dnsaddr, "2001:db8::53");
      EXPECT_EQ(readFile(kConf), storedFile()) << "the file holds no enabled flag";
    }
  }
}

// 132 is the length of the fixed text around four empty fields, so one blank more or less shows.
// Without a save the empty texts come from the store, and no request text is checked.
TEST_F(Dhcpv6sCfgTest, EmptyTextsGiveTheFixedTextOf132Bytes) {
  fake::putRecord(MIB_IPV6_DHCP6S_CFG, serverRecord(0, "", "", "", ""));
  tp::CallResult r = call(setDhcpv6sCfg);
  EXPECT_EQ(r.result, 0);
  std::optional<std::string> file = readFile(kConf);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 132u);
  EXPECT_EQ(*file, serverFile("", "", "", ""));
}

TEST_F(Dhcpv6sCfgTest, FailedReadsGiveZeroRecords) {
  // Zeros, never stack bytes: the command then names the all-zero address with length 0, which
  // ifconfig refuses harmlessly, and the file has empty texts.
  fake::failGet(MIB_IPV6_LAN_ADDR);
  fake::failGet(MIB_IPV6_DHCP6S_CFG);
  tp::CallResult r = call(setDhcpv6sCfg);
  EXPECT_EQ(r.result, 0);
  // The handler clears both records before reading, and a failed read leaves them so: eight groups
  // of 0000 and length 0, not the seeded address.
  EXPECT_EQ(commands(),
            std::vector<std::string>{"ifconfig br0 del 0000:0000:0000:0000:0000:0000:0000:0000/0"});
  EXPECT_EQ(shellCommands(),
            std::vector<std::string>{
                "ifconfig br0 del 0000:0000:0000:0000:0000:0000:0000:0000/0 2> /dev/null"});
  EXPECT_EQ(readFile(kConf), serverFile("", "", "", ""));

  // A save after failed reads stores zeros in every byte the request does not set.
  reset();
  fake::failGet(MIB_IPV6_DHCP6S_CFG);
  fake::Request request = save();
  request.vars["enable_dhcpv6s"] = "0";
  call(setDhcpv6sCfg, request);
  // 180 bytes are the whole record: 1 for enabled, 48 for dnsaddr, 96 for the two pool fields and
  // 35 for the interface name. With enable 0 the save puts just that flag into the cleared record.
  EXPECT_EQ(fake::storedValue(MIB_IPV6_DHCP6S_CFG), std::vector<uint8_t>(180, 0));
}

TEST_F(Dhcpv6sCfgTest, AnAddressListLongerThanItsFieldIsRefusedNotCut) {
  // Valid addresses, but 59 characters for a 48-byte field: cutting would break the last one.
  const std::string dns = "2001:db8::1 2001:db8::2 2001:db8::3 2001:db8::4 2001:db8::5";
  std::vector<uint8_t> before = fake::storedValue(MIB_IPV6_DHCP6S_CFG);
  fake::Request request = save();
  // Five addresses of 11 characters and four blanks make the 59. Each address would pass inet_pton
  // alone, so it is the length check that refuses the list.
  request.vars["dnsaddr"] = dns;
  tp::CallResult r = call(setDhcpv6sCfg, request);
  EXPECT_NE(r.result, 0);
  EXPECT_EQ(r.out, "invalid dnsaddr\n");
  EXPECT_EQ(fake::storedValue(MIB_IPV6_DHCP6S_CFG), before);
  EXPECT_TRUE(tp::writtenIds().empty());
  EXPECT_TRUE(fake::host().setReplies.empty());
}

// Two blanks in a row, or one at either end, leave an empty piece, which is no address. Comma and
// tab are not separators, so they stay inside the piece and inet_pton refuses it, as it does a
// plain IPv4 address. The pool fields take one address, so even a valid pair fails.
TEST_F(Dhcpv6sCfgTest, InvalidTextsAreRefusedBeforeAnythingHappens) {
  struct Case {
    const char *var;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"dnsaddr", "2001:db8::1;"},
      {"dnsaddr", "2001:db8::1; };\ninterface eth1 {"},
      {"dnsaddr", "2001:db8::1  2001:db8::2"},
      {"dnsaddr", " 2001:db8::1"},
      {"dnsaddr", "2001:db8::1 "},
      {"dnsaddr", "192.0.2.1"},
      {"dnsaddr", "2001:db8::1,2001:db8::2"},
      {"dnsaddr", "2001:db8::1\t2001:db8::2"},
      // 48 characters: the field holds 47, so the last address would be cut.
      {"dnsaddr", "2001:db8:1::53 2001:db8:1::54 2001:db8:1::55:56a"},
      {"interfacenameds", "br0 {"},
      {"interfacenameds", "br0\n"},
      {"interfacenameds", "br0\""},
      {"interfacenameds", "abcdefghijklmnop"},  // 16 characters
      {"addrPoolStart", "2001:db8::100 2001:db8::101"},
      {"addrPoolStart", "2001:db8::100 ;"},
      {"addrPoolEnd", "x"},
      {"addrPoolEnd", "2001:db8::1ff#"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.var) + " = " + c.text);
    reset();
    fake::Request request = save();
    request.vars[c.var] = c.text;
    tp::CallResult r = call(setDhcpv6sCfg, request);
    EXPECT_EQ(r.out, std::string("invalid ") + c.var + "\n");
    EXPECT_EQ(r.err, "");
    // The checks come before system(removal), so br0 keeps its address when a text is refused.
    EXPECT_TRUE(commands().empty()) << "not even the removal command";
    EXPECT_TRUE(shellCommands().empty());
    expectUntouched(r);
  }

  // The first refused variable is named, in the order they are read.
  fake::Request request = save();
  // Both texts are bad, but interfacenameds is the second row of kTextRows and addrPoolEnd the
  // fourth, and the handler returns at the first failure.
  request.vars["addrPoolEnd"] = "x";
  request.vars["interfacenameds"] = "a b";
  EXPECT_EQ(call(setDhcpv6sCfg, request).out, "invalid interfacenameds\n");
}

// Each row switches off one of the three conditions for taking the texts, so "bad;" is neither
// checked nor stored and the file is rewritten from the seeds.
TEST_F(Dhcpv6sCfgTest, TextsAreCheckedOnlyWhenTheyWouldBeStored) {
  struct Case {
    const char *name;
    const char *submit;
    int32_t wanEnable;
    const char *enable;
  };
  const std::vector<Case> cases = {
      {"no save", "", 1, "1"}, {"WAN off", "Save", 0, "1"}, {"server off", "Save", 1, "0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_IPV6_WAN_ENABLE, c.wanEnable);
    fake::Request request = save();
    request.vars["submit"] = c.submit;
    request.vars["enable_dhcpv6s"] = c.enable;
    request.vars["dnsaddr"] = "bad;";
    tp::CallResult r = call(setDhcpv6sCfg, request);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(kConf), storedFile());
    EXPECT_EQ(host().events, kApplied);
  }
}

TEST_F(Dhcpv6sCfgTest, AcceptsTheForms) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"dnsaddr", ""},
      {"dnsaddr", "::1"},
      {"dnsaddr", "2001:db8::1 2001:db8::2 fe80::1"},
      {"dnsaddr", "::ffff:192.0.2.1"},
      {"addrPoolStart", ""},
      {"addrPoolEnd", "2001:0db8:0000:0000:0000:0000:0000:01ff"},
      {"interfacenameds", "abcdefghijklmno"},  // 15 characters
      {"interfacenameds", "eth0.10"},
  };
  for (const auto &[var, text] : cases) {
    SCOPED_TRACE(std::string(var) + " = " + text);
    reset();
    fake::Request request = save();
    request.vars[var] = text;
    tp::CallResult r = call(setDhcpv6sCfg, request);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(host().events, kApplied);
  }
}

// Without a save the texts come straight from the store, and the check in writeServerFile() is the
// one that meets them. It refuses control characters and ; { } # " but does not ask for a valid
// address. It runs before the file is opened, so the stale content survives whole.
TEST_F(Dhcpv6sCfgTest, StoredTextsThatWouldInjectLeaveTheFileAndStillApply) {
  struct Case {
    const char *name;
    Dhcp6sCfgRecord record;
  };
  const std::vector<Case> cases = {
      {"semicolon", serverRecord(1, "2001:db8::53; option x", "a", "b", "br0")},
      {"brace", serverRecord(1, "", "", "", "br0 { }")},
      {"closing brace", serverRecord(1, "", "2001:db8::1}", "", "br0")},
      {"hash", serverRecord(1, "", "", "2001:db8::1 #", "br0")},
      {"quote", serverRecord(1, "", "", "", "\"br0\"")},
      {"line end", serverRecord(1, "2001:db8::53\npool", "", "", "br0")},
      {"tab", serverRecord(1, "", "", "", "br0\t")},
      {"delete", serverRecord(1, "", "", "", "br0\x7f")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putRecord(MIB_IPV6_DHCP6S_CFG, c.record);
    tp::CallResult r = call(setDhcpv6sCfg);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "/var/dhcp6s.conf not written\n");
    EXPECT_EQ(readFile(kConf), "stale\n");
    EXPECT_EQ(host().events, kApplied);
  }
}

TEST_F(Dhcpv6sCfgTest, FieldsWithoutTerminatorAreWrittenWithinTheirWidth) {
  Dhcp6sCfgRecord s = serverRecord(1, "", "", "", "");
  // Both fields are filled to their last byte, 48 and 35, so the handler must stop at the width;
  // reading on would pull the bytes after the field into the file.
  memset(s.dnsaddr, '1', sizeof s.dnsaddr);
  memset(s.interfaceName, 'b', sizeof s.interfaceName);
  fake::putRecord(MIB_IPV6_DHCP6S_CFG, s);
  call(setDhcpv6sCfg);
  EXPECT_EQ(readFile(kConf), serverFile(std::string(48, '1'), std::string(35, 'b'), "", ""));
}

// With the folder gone, fopen cannot create the file, and the handler goes on to the apply
// sequence without a message or an error result.
TEST_F(Dhcpv6sCfgTest, UnwritableFileIsSkippedSilently) {
  removeFile(kConf);
  ASSERT_EQ(system(("rm -rf '" + root() + "/var'").c_str()), 0);
  tp::CallResult r = call(setDhcpv6sCfg);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(host().events, kApplied);
}

}  // namespace
