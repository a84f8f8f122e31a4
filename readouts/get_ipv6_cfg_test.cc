/*
 * Runs the settings readout against a fake host and store and checks the JSON reply it sends: key
 * order, number and text forms, the WAN address search and the order of store reads. A test fills
 * the store and, where the operation mode needs it, the interface address table, then calls the
 * handler and parses its single reply. The store, the files and the recorded calls are shared
 * through the fixture, so tests that loop over cases call reset() at the start of each pass,
 * before putting any values.
 */
#include <string.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "module/handlers.h"
#include "platform/item_catalogue.h"
#include "platform/items.h"
#include "tests/platform/readout_test_support.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;
using fake::ifInet6Line;
using readout_test::has;
using readout_test::keysOf;
using readout_test::number;
using readout_test::text;

// Addresses as the interface table writes them: 32 hex digits without colons, which the reply
// repeats unchanged. The three globals differ in their last byte (e1, b1, c1), so the reply tells
// which interface was picked.
const std::string kLl = "fe800000000000000000000000000001";
const std::string kEthGlobal = "20010db80000000000000000000000e1";
const std::string kPppGlobal = "20010db80000000000000000000000b1";
const std::string kVxdGlobal = "20010db80000000000000000000000c1";

Dhcp6sCfgRecord dhcp6sRecord() {
  Dhcp6sCfgRecord r;
  memset(&r, 0, sizeof r);
  // 200 does not fit a signed byte: a field widened with its sign would come out as -56 instead of
  // 200.
  r.enabled = 200;
  strcpy(r.dnsaddr, "2001:db8::53");
  strcpy(r.addrPoolStart, "2001:db8::100");
  strcpy(r.addrPoolEnd, "2001:db8::1ff");
  strcpy(r.interfaceName, "br0");
  return r;
}

// A store where every item the reply shows holds a value of its own.
void fillStore() {
  fake::putInt(MIB_IPV6_WAN_ENABLE, 1);
  fake::putInt(MIB_IPV6_STATIC_MTU, 1480);
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 7);
  Tunnel6CfgRecord tunnel;
  // The bytes after the flag are left nonzero on purpose. If the handler read more than the one
  // byte of enabled, tunnelEnable would no longer be 1.
  memset(&tunnel, 0x5a, sizeof tunnel);
  tunnel.enabled = 1;
  fake::putRecord(MIB_IPV6_TUNNEL6_CFG, tunnel);
  fake::putInt(MIB_IPV6_DHCP_MODE, 1);
  fake::putInt(MIB_IPV6_DNS_AUTO, 2);
  fake::putInt(MIB_IPV6_LINK_TYPE, -1);
  fake::putInt(MIB_IPV6_DHCP_PD_ENABLE, 3);
  fake::putInt(MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, 4);
  fake::putInt(MIB_MLD_PROXY_DISABLED, 5);
  fake::putText(MIB_IPV6_STATIC_ADDR, "2001:db8::5");
  fake::putText(MIB_IPV6_STATIC_GW, "2001:db8::1");
  fake::putText(MIB_IPV6_STATIC_DNS1, "2001:db8::53");
  // 63 characters and the NUL fill the item's 64 bytes exactly, the longest text it can hold with
  // its terminator.
  fake::putText(MIB_IPV6_STATIC_DNS2, std::string(63, 'x'));
  fake::putText(MIB_IPV6_AUTO_DNS1, "2001:db8::a");
  fake::putText(MIB_IPV6_AUTO_DNS2, "2001:db8::b");
  fake::putRecord(MIB_IPV6_LAN_ADDR, fake::addrRecord("2001:db8::1", 64));
  // A length of -1 shows that prefixLen is reported signed; read as unsigned it would be
  // 4294967295.
  fake::putRecord(MIB_IPV6_LAN_PREFIX, fake::addrRecord("2001:db8:abcd::", -1));
  fake::putRecord(MIB_IPV6_DHCP6S_CFG, dhcp6sRecord());
  fake::putRecord(MIB_IPV6_RADVD_CFG, fake::radvdRecord());
  fake::putInt(MIB_IPV6_PREFIX_TYPE, 6);
  fake::putInt(MIB_OPERATION_MODE, 0);
  fake::putText(MIB_PPPOE_USER, "user@isp");
  fake::putText(MIB_PPPOE_PASS, "secret");
  fake::putInt(MIB_PPPOE_MTU, 1492);
  fake::putInt(MIB_PPPOE_CONNECTION_TYPE, 1);
  fake::putInt(MIB_PPPOE_OP_MODE, -2);
  fake::putInt(MIB_PPPOE_SPEC_TYPE, 3);
  fake::putInt(MIB_PPPOE_IDLE_TIME, 330);
  DnsV6CfgRecord dns;
  memset(&dns, 0, sizeof dns);
  dns.enabled = 200;
  strcpy(dns.routerName, "home-router");
  fake::putRecord(MIB_IPV6_DNSV6_CFG, dns);
}

// One key of the reply. When text holds a value, even an empty one, value is not looked at;
// otherwise value is compared as a double, which holds 4294967295 exactly where a 32-bit int could
// not.
struct Expected {
  const char *key;
  std::optional<std::string> text;  // nullopt: a number
  double value;
};

class GetIPv6CfgTest : public tp::PlatformTest {};

// Pins the whole reply for a filled store: every key, its place, its type and its value. A row
// added to or moved in the handler's table needs the same change in the expected list here.
TEST_F(GetIPv6CfgTest, FullReplyInKeyOrderWithTypesAndSignedness) {
  fillStore();
  // The link type is a PPP link, yet mode 0 searches eth1, past its link-local address.
  writeIfInet6(ifInet6Line(kPppGlobal, "40", "ppp0") + ifInet6Line(kLl, "40", "eth1") +
               ifInet6Line(kEthGlobal, "40", "eth1"));

  tp::CallResult r = call(getIPv6Cfg);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The fake notes the interface name and the address kind of each request. There must be one
  // request only, for eth1 with kind 8.
  EXPECT_EQ(host().hwaddrAsked, std::vector<std::string>{"eth1 8"});
  EXPECT_TRUE(tp::writtenIds().empty());
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);

  // The DUID is 3 and 1 in four hex digits each, then the six address bytes 00 11 22 aa bb cc: 20
  // characters. The second entry's lifetimes, 4294967295 and 2147483648, would turn negative if
  // 32-bit fields were reported as signed.
  const std::vector<Expected> expected = {
      {"Enabled", {}, 1},
      {"static_mtu", {}, 1480},
      {"WanIPv6Type", {}, 7},
      {"tunnelEnable", {}, 1},
      {"DhcpDuid", "00030001001122aabbcc", 0},
      {"dhcpMode", {}, 1},
      {"ipv6DnsAuto", {}, 2},
      {"ipv6LinkType", "PPP link", 0},
      {"enable_dhcpv6pd", {}, 3},
      {"enable_dhcpv6RapidCommit", {}, 4},
      {"mldproxyDisabled", {}, 5},
      {"IPv6Address", "2001:db8::5", 0},
      {"IPv6Gateway", "2001:db8::1", 0},
      {"IPv6DNS1", "2001:db8::53", 0},
      {"IPv6DNS2", std::string(63, 'x'), 0},
      {"RDDNS", "2001:db8::a", 0},
      {"RDDNS2", "2001:db8::b", 0},
      {"LanIPv6Address", "2001:0db8:0000:0000:0000:0000:0000:0001", 0},
      {"IPv6LanPrefix", {}, 64},
      {"prefix_type", {}, 6},
      {"LanIPv6Type", "SLAAC", 0},
      {"StartIpv6Address", "2001:db8::100", 0},
      {"EndIpv6Address", "2001:db8::1ff", 0},
      {"IPv6Dnsaddr", "2001:db8::53", 0},
      {"interfaceNameds", "br0", 0},
      {"enable_dhcpv6s", {}, 200},
      {"LanIPv6Prefix", "2001:0db8:abcd:0000:0000:0000:0000:0000", 0},
      {"LanIPv6PrefixLength", {}, -1},
      {"enable_radvd", {}, 1},
      {"RadvdInterFaceName", "br0", 0},
      {"MaxRtrAdvInterval", {}, 600},
      {"MinRtrAdvInterval", {}, 198},
      {"MinDelayBetweenRAs", {}, 3},
      {"AdvManagedFlag", {}, 1},
      {"AdvOtherConfigFlag", {}, 2},
      {"AdvLinkMTU", {}, 1500},
      {"AdvReachableTime", {}, 30000},
      {"AdvRetransTimer", {}, 1000},
      {"AdvCurHopLimit", {}, 255},
      {"AdvDefaultLifetime", {}, 65535},
      {"AdvDefaultPreference", "medium", 0},
      {"AdvsourceLLAddress", {}, 4},
      {"UnicastOnly", {}, 5},
      {"Enabled_0", {}, 9},
      {"Prefix1", "2001:db8:1::", 0},
      {"AdvOnLinkFlag_0", {}, 6},
      {"AdvAutonomousFlag_0", {}, 7},
      {"AdvValidLifetime_0", {}, 2592000},
      {"AdvPreferredLifetime_0", {}, 604800},
      {"AdvRouterAddr_0", {}, 8},
      {"if6to4_0", "eth1", 0},
      {"Enabled_1", {}, 13},
      {"Prefix2", "2001:db8:2::", 0},
      {"AdvOnLinkFlag_1", {}, 10},
      {"AdvAutonomousFlag_1", {}, 11},
      {"AdvValidLifetime_1", {}, 4294967295.0},
      {"AdvPreferredLifetime_1", {}, 2147483648.0},
      {"AdvRouterAddr_1", {}, 12},
      {"if6to4_1", "ppp0", 0},
      {"wan_addr6_global", kEthGlobal, 0},
      {"pppoe_user", "user@isp", 0},
      {"pppoe_pass", "********", 0},
      {"pppoe_mtu", {}, 1492},
      {"pppoe_connection_type", {}, 1},
      {"pppoe_op_mode", {}, -2},
      {"pppoe_spec_type", {}, 3},
      {"pppoe_idle_time", {}, 330},
      {"enable_dnsv6", {}, 200},
      {"routername", "home-router", 0},
  };
  std::vector<std::string> keys;
  for (const Expected &e : expected) keys.push_back(e.key);
  // Comparing the lists whole catches missing, extra and misplaced keys, which the lookups by key
  // below would not.
  EXPECT_EQ(keysOf(reply.get()), keys);
  for (const Expected &e : expected) {
    if (e.text) {
      EXPECT_EQ(text(reply.get(), e.key), *e.text) << e.key;
    } else {
      EXPECT_EQ(number(reply.get(), e.key), e.value) << e.key;
    }
  }
  // Searches the raw JSON rather than one key, so the stored password is also found if it slips
  // out under some other name.
  EXPECT_EQ(host().getReplies[0].json.find("secret"), std::string::npos);
}

// The operation mode decides which interface is searched, and whether the address table is opened
// at all. The message on standard output is the evidence: with the table missing, mode 0 prints it
// while modes 1 and -1 stay silent.
TEST_F(GetIPv6CfgTest, OperationModeChoosesTheWanAddressSearch) {
  const struct {
    const char *name;
    int32_t mode;
    bool tableReadable;
    const char *wanGlobal;  // null: absent
    const char *out;
  } cases[] = {
      {"mode 0 searches eth1", 0, true, kEthGlobal.c_str(), ""},
      {"mode 2 searches wlan1-vxd", 2, true, kVxdGlobal.c_str(), ""},
      {"mode 1 searches nothing", 1, true, nullptr, ""},
      {"mode 1 does not open the table", 1, false, nullptr, ""},
      {"negative mode", -1, false, nullptr, ""},
      {"unreadable table", 0, false, nullptr, "can't open if_inet6 file \n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fillStore();
    fake::putInt(MIB_OPERATION_MODE, c.mode);
    // Removed first so that a case with tableReadable false has no table to open; the other cases
    // write a fresh one.
    removeFile("/proc/net/if_inet6");
    if (c.tableReadable) {
      // All three interfaces have a global address, with ppp0 first. A search of the wrong
      // interface then gives a wrong address instead of merely none.
      writeIfInet6(ifInet6Line(kPppGlobal, "40", "ppp0") + ifInet6Line(kEthGlobal, "40", "eth1") +
                   ifInet6Line(kVxdGlobal, "40", "wlan1-vxd"));
    }
    tp::CallResult r = call(getIPv6Cfg);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(host().hwaddrAsked, std::vector<std::string>{"eth1 8"}) << "eth1 in every mode";
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    std::vector<std::string> keys = keysOf(reply.get());
    if (c.wanGlobal != nullptr) {
      // With an address the reply has 69 keys, and the address stands at index 59, between
      // if6to4_1 and pppoe_user.
      ASSERT_EQ(keys.size(), 69u);
      EXPECT_EQ(keys[59], "wan_addr6_global");
      EXPECT_EQ(text(reply.get(), "wan_addr6_global"), c.wanGlobal);
    } else {
      // Without an address the key is left out rather than sent empty, so pppoe_user moves up to
      // index 59.
      ASSERT_EQ(keys.size(), 68u);
      EXPECT_EQ(keys[58], "if6to4_1");
      EXPECT_EQ(keys[59], "pppoe_user");
    }
  }
}

TEST_F(GetIPv6CfgTest, OnlyLinkLocalOnEth1GivesNoWanAddress) {
  fillStore();
  // eth10 does have a global address, but its name only begins with eth1. A match on the first
  // four characters would wrongly report it.
  writeIfInet6(ifInet6Line(kLl, "40", "eth1") + ifInet6Line(kEthGlobal, "40", "eth10"));
  call(getIPv6Cfg);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  EXPECT_FALSE(has(reply.get(), "wan_addr6_global"));
}

// Covers the two texts the handler builds from sensitive or fallible input. Passwords of 1 and of
// 63 characters give the same eight stars, so the mask does not show the length, while an empty
// password stays empty.
TEST_F(GetIPv6CfgTest, DuidAndPassword) {
  const struct {
    const char *name;
    bool hwaddrOk;
    std::vector<uint8_t> hwaddr;
    std::string pass;
    const char *duid;
    const char *err;
    const char *passText;
  } cases[] = {
      {"hardware address read",
       true,
       {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc},
       "",
       "00030001001122aabbcc",
       "",
       ""},
      {"all ones",
       true,
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "p",
       "00030001ffffffffffff",
       "",
       "********"},
      {"read fails: the cleared buffer",
       false,
       {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc},
       std::string(63, 'p'),
       "00030001000000000000",
       "Read hwaddr Error\n",
       "********"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    host().hwaddrOk = c.hwaddrOk;
    // The bytes are set in the failing case too, so the zeros expected in its DUID cannot be the
    // host's configured address.
    memcpy(host().hwaddr, c.hwaddr.data(), 6);
    fake::putText(MIB_PPPOE_PASS, c.pass);
    writeIfInet6("");
    tp::CallResult r = call(getIPv6Cfg);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, c.err);
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(text(reply.get(), "DhcpDuid"), c.duid);
    EXPECT_EQ(text(reply.get(), "pppoe_pass"), c.passText);
  }
}

// The LAN type is SLAAC only when the radvd flag is exactly 1, so 0, 2 and 255 all give DHCPv6.
// The link type works the other way: any nonzero value, negative ones included, is a PPP link.
TEST_F(GetIPv6CfgTest, LanTypeAndLinkTypeTexts) {
  const struct {
    uint8_t radvdEnabled;
    int32_t linkType;
    const char *lanType;
    const char *linkText;
  } cases[] = {
      {1, 0, "SLAAC", "IP link"},
      {2, 1, "DHCPv6", "PPP link"},
      {0, -1, "DHCPv6", "PPP link"},
      {255, 2, "DHCPv6", "PPP link"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "enabled " << int{c.radvdEnabled});
    reset();
    RadvdCfgRecord radvd = fake::radvdRecord();
    radvd.enabled = c.radvdEnabled;
    fake::putRecord(MIB_IPV6_RADVD_CFG, radvd);
    fake::putInt(MIB_IPV6_LINK_TYPE, c.linkType);
    // Mode 1 names no WAN interface, so the test needs no address table.
    fake::putInt(MIB_OPERATION_MODE, 1);
    call(getIPv6Cfg);
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(text(reply.get(), "LanIPv6Type"), c.lanType);
    // The same byte is reported twice, as the LAN type text and here as the plain number.
    EXPECT_EQ(number(reply.get(), "enable_radvd"), c.radvdEnabled);
    EXPECT_EQ(text(reply.get(), "ipv6LinkType"), c.linkText);
  }
}

// Fills records with letters and no NUL, so that nothing but the field width can end a text.
TEST_F(GetIPv6CfgTest, RecordTextsWithoutTerminatorStopAtTheirFieldEnd) {
  Dhcp6sCfgRecord dhcp6s;
  memset(&dhcp6s, 'd', sizeof dhcp6s);
  dhcp6s.enabled = 1;
  // The pool start sits between two fields of d's and gets its own letter. Running past dnsaddr
  // would add s's to it, and running past the pool start would add d's.
  memset(dhcp6s.addrPoolStart, 's', sizeof dhcp6s.addrPoolStart);
  fake::putRecord(MIB_IPV6_DHCP6S_CFG, dhcp6s);
  RadvdCfgRecord radvd;
  memset(&radvd, 'r', sizeof radvd);
  fake::putRecord(MIB_IPV6_RADVD_CFG, radvd);
  fake::putInt(MIB_OPERATION_MODE, 1);
  call(getIPv6Cfg);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  const cJSON *o = reply.get();
  EXPECT_EQ(text(o, "IPv6Dnsaddr"), std::string(48, 'd'));
  EXPECT_EQ(text(o, "StartIpv6Address"), std::string(48, 's'));
  EXPECT_EQ(text(o, "interfaceNameds"), std::string(35, 'd'));
  EXPECT_EQ(text(o, "RadvdInterFaceName"), std::string(32, 'r'));
  EXPECT_EQ(text(o, "AdvDefaultPreference"), std::string(32, 'r'));
  EXPECT_EQ(text(o, "Prefix1"), std::string(64, 'r'));
  EXPECT_EQ(text(o, "if6to4_1"), std::string(32, 'r'));
  // The letter r is 0x72, so a four-byte field full of it reads 0x72727272; a narrower read would
  // give a smaller number.
  EXPECT_EQ(number(o, "AdvValidLifetime_1"), 0x72727272u);
}

TEST_F(GetIPv6CfgTest, TextsHandedOverWithoutTerminatorAreCutToTheirBuffer) {
  // A store that keeps texts as fixed-width fields hands over all 64 bytes and no terminator.
  // Items 408 to 411 are read into buffers of twice that and so come out whole; the others are
  // read into buffers of exactly that size and lose their last byte.
  const struct {
    int id;
    const char *key;
    char fill;
    bool whole;
  } cases[] = {
      {MIB_IPV6_STATIC_ADDR, "IPv6Address", 's', true},
      {MIB_IPV6_STATIC_GW, "IPv6Gateway", 'g', true},
      {MIB_IPV6_STATIC_DNS1, "IPv6DNS1", 'd', true},
      {MIB_IPV6_STATIC_DNS2, "IPv6DNS2", 'e', true},
      {MIB_IPV6_AUTO_DNS1, "RDDNS", 'a', false},
      {MIB_IPV6_AUTO_DNS2, "RDDNS2", 'b', false},
      {MIB_PPPOE_USER, "pppoe_user", 'u', false},
  };
  // The password is not among the cases because the reply shows only its mask, where a lost byte
  // could not be seen.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    reset();
    fake::putInt(MIB_OPERATION_MODE, 1);
    std::string full(findMibItem(c.id)->size, c.fill);
    ASSERT_EQ(full.size(), 64u);
    fake::putBytes(c.id, full.data(), full.size());
    // Set after the bytes are stored and before the call, so that the handler's own read gets the
    // text without a terminator.
    fake::handOverRaw(c.id);
    call(getIPv6Cfg);
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(text(reply.get(), c.key), c.whole ? full : full.substr(0, full.size() - 1));
  }
}

TEST_F(GetIPv6CfgTest, AReplyLongerThanThePrintBufferIsStillSentWhole) {
  // Control characters print as six characters each: the record texts alone then make a reply
  // of more than 4 KiB.
  Dhcp6sCfgRecord dhcp6s;
  // The value 1 is a control character but not a NUL, so each text runs to its full field width.
  memset(&dhcp6s, 1, sizeof dhcp6s);
  fake::putRecord(MIB_IPV6_DHCP6S_CFG, dhcp6s);
  RadvdCfgRecord radvd;
  memset(&radvd, 1, sizeof radvd);
  fake::putRecord(MIB_IPV6_RADVD_CFG, radvd);
  DnsV6CfgRecord dns;
  memset(&dns, 1, sizeof dns);
  fake::putRecord(MIB_IPV6_DNSV6_CFG, dns);
  fake::putInt(MIB_OPERATION_MODE, 1);
  EXPECT_EQ(call(getIPv6Cfg).result, 0);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  // The record texts add up to 179 characters from the DHCPv6 record, 256 from the radvd record
  // and 323 from the DNS record. At six printed characters each, these 758 make 4548, past 4096
  // before any key is counted.
  EXPECT_GT(host().getReplies[0].json.size(), 4096u);
  // routername is the last key, so finding its full text shows that the end of the reply was not
  // cut off.
  EXPECT_EQ(text(reply.get(), "routername"), std::string(323, '\x01'));
}

TEST_F(GetIPv6CfgTest, StoreReadsInOrderWithTheReadBackItemsLast) {
  fillStore();
  writeIfInet6("");
  call(getIPv6Cfg);
  std::vector<int> reads;
  for (const tp::StoreCall &op : tp::storeCalls()) {
    // The readout must only read; a single set call among the recorded ones fails the test.
    EXPECT_FALSE(op.isSet);
    reads.push_back(op.id);
  }
  const std::vector<int> expected = {
      MIB_IPV6_WAN_ENABLE, MIB_IPV6_STATIC_MTU, MIB_IPV6_ORIGIN_TYPE, MIB_IPV6_TUNNEL6_CFG,
      MIB_IPV6_DHCP_MODE, MIB_IPV6_DNS_AUTO, MIB_IPV6_LINK_TYPE, MIB_IPV6_DHCP_PD_ENABLE,
      MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, MIB_MLD_PROXY_DISABLED, MIB_IPV6_STATIC_ADDR,
      MIB_IPV6_STATIC_GW, MIB_IPV6_STATIC_DNS1, MIB_IPV6_STATIC_DNS2, MIB_IPV6_AUTO_DNS1,
      MIB_IPV6_AUTO_DNS2, MIB_IPV6_LAN_ADDR, MIB_IPV6_DHCP6S_CFG, MIB_IPV6_RADVD_CFG,
      MIB_IPV6_PREFIX_TYPE, MIB_IPV6_LAN_PREFIX, MIB_OPERATION_MODE, MIB_PPPOE_USER, MIB_PPPOE_PASS,
      MIB_PPPOE_MTU,
      // Read back so that a page can send them again unchanged.
      MIB_PPPOE_CONNECTION_TYPE, MIB_PPPOE_OP_MODE, MIB_PPPOE_SPEC_TYPE, MIB_PPPOE_IDLE_TIME,
      MIB_IPV6_DNSV6_CFG};
  // 30 reads serve up to 69 keys, since each record is read once for all its fields. The operation
  // mode is read late, when the WAN address row comes, and the origin type comes before the tunnel
  // record.
  EXPECT_EQ(reads, expected);
}

TEST_F(GetIPv6CfgTest, RouterNameWithoutTerminatorStopsAtItsFieldEnd) {
  DnsV6CfgRecord dns;
  memset(&dns, 'n', sizeof dns);
  // 255 sets the flag apart from the n's around it and shows that it is reported unsigned, not as
  // -1.
  dns.enabled = 255;
  fake::putRecord(MIB_IPV6_DNSV6_CFG, dns);
  fake::putInt(MIB_OPERATION_MODE, 1);
  call(getIPv6Cfg);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  // The name is the last field of the last record in the handler's buffer, so the width of 323
  // must stop the copy there.
  EXPECT_EQ(text(reply.get(), "routername"), std::string(323, 'n'));
  EXPECT_EQ(number(reply.get(), "enable_dnsv6"), 255);
  std::vector<std::string> keys = keysOf(reply.get());
  ASSERT_EQ(keys.size(), 68u);
  EXPECT_EQ(keys.back(), "routername");
}

TEST_F(GetIPv6CfgTest, FailedStoreReadsReportZerosAndEmptyTexts) {
  // The store is filled with real values before the reads are made to fail, so a zero or an empty
  // text in the reply can only come from the failure.
  fillStore();
  for (const MibItem &item : kMibCatalogue) fake::failGet(item.id);
  // A failed read of the operation mode counts as mode 0, which searches eth1. The table therefore
  // needs an eth1 address, and the reply has all 69 keys.
  writeIfInet6(ifInet6Line(kEthGlobal, "40", "eth1"));
  call(getIPv6Cfg);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  // Texts the handler builds rather than reads, from zeroed values.
  const std::map<std::string, std::string> built = {
      {"DhcpDuid", "00030001001122aabbcc"},
      {"ipv6LinkType", "IP link"},
      {"LanIPv6Address", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {"LanIPv6Type", "DHCPv6"},
      {"LanIPv6Prefix", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {"wan_addr6_global", kEthGlobal},
  };
  EXPECT_EQ(keysOf(reply.get()).size(), 69u) << "mode read as 0";
  // Walks the reply itself instead of a list of names, so a key added later is checked as well:
  // numbers must be 0, and texts empty unless listed in built. That includes pppoe_pass, which
  // shows no mask when its read fails.
  for (const cJSON *item = reply->child; item != nullptr; item = item->next) {
    if (cJSON_IsNumber(item)) {
      EXPECT_EQ(item->valuedouble, 0) << item->string;
    } else {
      auto it = built.find(item->string);
      EXPECT_EQ(text(reply.get(), item->string), it == built.end() ? "" : it->second)
          << item->string;
    }
  }
}

}  // namespace
