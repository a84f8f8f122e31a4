/*
 * Runs the status handler against a fake settings store and hand-written kernel tables, then
 * checks the reply it would send. A test stores integers and records, writes the route, address
 * and sometimes resolver files, makes the call, and picks the single captured reply apart by key.
 * Reply keys are compared as ordered lists as well as by value, because the handler leaves out
 * what it can't find and the order is part of the expected result. Table-driven tests reset the
 * platform before each case so that cases don't see one another's state.
 */
#include <optional>
#include <string>
#include <vector>

#include "module/handlers.h"
#include "platform/items.h"
#include "tests/platform/readout_test_support.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;
using fake::ifInet6Line;
using fake::routeLine;
using readout_test::has;
using readout_test::keysOf;
using readout_test::number;
using readout_test::text;

// Addresses are written as the kernel tables hold them, 32 lowercase digits without colons. The
// status reply uses the same form, so one constant serves as both input and expected value.
const std::string kWanGlobal1 = "20010db8000100000000000000000001";
const std::string kWanGlobal2 = "20010db8000100000000000000000002";
const std::string kWanLl = "fe800000000000000000000000000011";
const std::string kLanGlobal = "20010db8000200000000000000000001";
const std::string kLanLl = "fe800000000000000000000000000022";
const std::string kGw = "fe800000000000000000000000000001";
// What 2001:db8::1 becomes once its zeros are written out and its colons dropped.
const std::string kDnsDigits = "20010db8000000000000000000000001";

// Adds nothing to the base fixture; it only gives these tests their own suite name.
class GetIPv6StatusTest : public tp::PlatformTest {};

TEST_F(GetIPv6StatusTest, FullReplyInKeyOrderWithTableTexts) {
  fake::putInt(MIB_IPV6_WAN_ENABLE, 5);
  fake::putInt(MIB_IPV6_LINK_TYPE, 0);
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 1);
  fake::putInt(MIB_IPV6_DNS_AUTO, 0);
  // DNS mode 0 sends the handler to this stored record. The record's prefix length of 64 has no
  // key of its own in the reply.
  fake::putRecord(MIB_IPV6_WAN_DNS_ADDR, fake::addrRecord("2001:db8::1", 64));
  writeRoutes(routeLine(fake::kZeroAddr, kGw, "eth10") +
              routeLine(fake::kZeroAddr, kGw, "eth1", "40"));
  // Prefix lengths in this table are hexadecimal: 40 is 64, 30 is 48 and 80 is 128. The second WAN
  // global has a different length from the first, so picking the wrong line would show in the
  // prefix as well as in the address.
  writeIfInet6(ifInet6Line(kWanLl, "40", "eth1") + ifInet6Line(kWanGlobal1, "40", "eth1") +
               ifInet6Line(kWanGlobal2, "80", "eth1") + ifInet6Line(kLanGlobal, "30", "br0") +
               ifInet6Line(kLanLl, "80", "br0"));
  // Present, but only read when the DNS servers are learnt.
  writeFile("/var/dnsmasq_resolv.conf", "# not read\n");

  // The call also captures standard output, where the handler reports a bad resolver line and the
  // table searches report a file they can't open. Empty output therefore means that neither
  // happened.
  tp::CallResult r = call(getIPv6Status);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(host().events, std::vector<std::string>{"getReply"});
  // The connection and route given to the handler must come back with the reply, so they are used
  // here to check it.
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  // Comparing whole lists catches an extra, missing or misplaced key, which the value checks below
  // would not.
  EXPECT_EQ(keysOf(reply.get()),
            (std::vector<std::string>{
                "wanEnabled", "lanMac", "ipv6wanmac", "ipv6LinkType", "ipv6Origin", "gw_addr6",
                "wan_addr6_global", "wan_addr6_global_prefix", "wan_addr6_ll",
                "wan_addr6_ll_prefix", "lan_addr6_global", "lan_addr6_global_prefix",
                "lan_addr6_ll", "lan_addr6_ll_prefix", "wan-dns-ipv6"}));
  const cJSON *o = reply.get();
  EXPECT_EQ(number(o, "wanEnabled"), 5) << "as stored, not reduced to 1";
  EXPECT_EQ(text(o, "lanMac"), host().lanMac);
  EXPECT_EQ(text(o, "ipv6wanmac"), host().wanMac);
  EXPECT_EQ(text(o, "ipv6LinkType"), "IP link");
  EXPECT_EQ(text(o, "ipv6Origin"), "STATIC");
  EXPECT_EQ(text(o, "gw_addr6"), kGw) << "eth10 is not eth1; any destination prefix length";
  EXPECT_EQ(text(o, "wan_addr6_global"), kWanGlobal1) << "first global in table order";
  EXPECT_EQ(number(o, "wan_addr6_global_prefix"), 64);
  EXPECT_EQ(text(o, "wan_addr6_ll"), kWanLl);
  EXPECT_EQ(number(o, "wan_addr6_ll_prefix"), 64);
  EXPECT_EQ(text(o, "lan_addr6_global"), kLanGlobal);
  EXPECT_EQ(number(o, "lan_addr6_global_prefix"), 48);
  EXPECT_EQ(text(o, "lan_addr6_ll"), kLanLl);
  EXPECT_EQ(number(o, "lan_addr6_ll_prefix"), 128);
  EXPECT_EQ(text(o, "wan-dns-ipv6"), kDnsDigits) << "group plain form of the record";
}

// Both interfaces have a gateway and a global address of their own, so the values in the reply
// tell which interface was searched.
TEST_F(GetIPv6StatusTest, LinkTypeAndOriginChooseTextsAndWanInterface) {
  const std::string kPppGlobal = "20010db8000300000000000000000001";
  const struct {
    const char *name;
    int32_t linkType;
    int32_t origin;
    const char *linkText;
    const char *originText;  // null: absent
    // A reference to one of the named strings, all of which outlive the case table.
    const std::string &wanGlobal;
  } cases[] = {
      {"IP link, DHCPv6", 0, 0, "IP link", "DHCPv6", kWanGlobal1},
      {"PPP link, static", 1, 1, "PPP link", "STATIC", kPppGlobal},
      {"any nonzero link type is PPP; origin 2 absent", -1, 2, "PPP link", nullptr, kPppGlobal},
      {"negative origin absent", 0, -1, "IP link", nullptr, kWanGlobal1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_IPV6_LINK_TYPE, c.linkType);
    fake::putInt(MIB_IPV6_ORIGIN_TYPE, c.origin);
    // Mode 2 matches neither DNS branch, so these cases need no record and no resolver file.
    fake::putInt(MIB_IPV6_DNS_AUTO, 2);
    const std::string kPppGw = "fe800000000000000000000000000099";
    writeRoutes(routeLine(fake::kZeroAddr, kGw, "eth1") +
                routeLine(fake::kZeroAddr, kPppGw, "ppp0"));
    writeIfInet6(ifInet6Line(kWanGlobal1, "40", "eth1") + ifInet6Line(kPppGlobal, "40", "ppp0") +
                 ifInet6Line(kLanLl, "40", "br0"));
    tp::CallResult r = call(getIPv6Status);
    EXPECT_EQ(r.result, 0);
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    const cJSON *o = reply.get();
    EXPECT_EQ(text(o, "ipv6LinkType"), c.linkText);
    // A null text marks a key that must be absent, and must not reach the string comparison.
    if (c.originText != nullptr) {
      EXPECT_EQ(text(o, "ipv6Origin"), c.originText);
    } else {
      EXPECT_FALSE(has(o, "ipv6Origin"));
      // Keys 0 to 3 are wanEnabled, lanMac, ipv6wanmac and ipv6LinkType. Position 4 normally holds
      // ipv6Origin, so the gateway moves up into it.
      EXPECT_EQ(keysOf(o)[4], "gw_addr6") << "the others keep their order";
    }
    // The handler tests for nonzero, not for 1, so the case with link type -1 expects the ppp0
    // gateway too.
    EXPECT_EQ(text(o, "gw_addr6"), c.linkType != 0 ? kPppGw : kGw);
    EXPECT_EQ(text(o, "wan_addr6_global"), c.wanGlobal);
    EXPECT_EQ(text(o, "lan_addr6_ll"), kLanLl) << "the LAN is always br0";
  }
}

TEST_F(GetIPv6StatusTest, KeysOfSearchesThatFindNothingAreLeftOut) {
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 0);
  fake::putInt(MIB_IPV6_DNS_AUTO, 2);
  // Default routes with a global or an all-zero next hop, and a non-default one, are no gateway.
  writeRoutes(routeLine(fake::kZeroAddr, kLanGlobal, "eth1") +
              routeLine(fake::kZeroAddr, fake::kZeroAddr, "eth1") +
              routeLine(kLanGlobal, kGw, "eth1", "40"));
  // Only a link-local address on the WAN; an fe81 address on the LAN counts as global.
  writeIfInet6(ifInet6Line(kWanLl, "40", "eth1") + ifInet6Line(kWanGlobal1, "40", "eth10") +
               ifInet6Line("fe810000000000000000000000000001", "ffffffff", "br0"));
  tp::CallResult r = call(getIPv6Status);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  // An address and its prefix appear or vanish together. The WAN global is missing because the
  // only candidate belongs to eth10, and gw_addr6 because none of the three routes qualifies.
  EXPECT_EQ(
      keysOf(reply.get()),
      (std::vector<std::string>{"wanEnabled", "lanMac", "ipv6wanmac", "ipv6LinkType", "ipv6Origin",
                                "wan_addr6_ll", "wan_addr6_ll_prefix", "lan_addr6_global",
                                "lan_addr6_global_prefix", "wan-dns-ipv6"}));
  EXPECT_EQ(text(reply.get(), "lan_addr6_global"), "fe810000000000000000000000000001");
  // The table's ffffffff sets all 32 bits, which reads as -1 in a signed 32-bit integer.
  EXPECT_EQ(number(reply.get(), "lan_addr6_global_prefix"), -1) << "taken as signed";
  // The DNS key is added in every mode, so having no server gives an empty text and not a missing
  // key.
  EXPECT_EQ(text(reply.get(), "wan-dns-ipv6"), "");
}

// What a WAN shows after a duplicate on the link, a renumbering and an address still under
// detection, listed in the kernel's hash order: the reply names the address in use.
TEST_F(GetIPv6StatusTest, AddressesInUseWinOverOnesThatAreNot) {
  const std::string kDuplicate = "20010db8000100000000000000000003";
  const std::string kTentative = "20010db8000100000000000000000004";
  const std::string kOld = "20010db8000900000000000000000001";
  fake::putInt(MIB_IPV6_DNS_AUTO, 2);
  // An empty table can still be opened, so it gives no gateway and no message, unlike a missing
  // one.
  writeRoutes("");
  // The last argument is the address's flag byte in hexadecimal: 08 marks the failed duplicate, 40
  // one under detection and 20 a deprecated one. They combine, so c0 on the LAN link-local is 80
  // plus 40 and still counts as under detection. The usable WAN global comes after three worse
  // ones, so taking the first match would report the duplicate.
  writeIfInet6(
      fake::ifInet6Line(kDuplicate, "40", "eth1", "08") +
      fake::ifInet6Line(kTentative, "40", "eth1", "40") +
      fake::ifInet6Line(kOld, "30", "eth1", "20") + fake::ifInet6Line(kWanLl, "40", "eth1", "80") +
      fake::ifInet6Line(kWanGlobal1, "80", "eth1", "00") +
      fake::ifInet6Line(kOld, "40", "br0", "20") + fake::ifInet6Line(kLanLl, "40", "br0", "c0"));
  tp::CallResult r = call(getIPv6Status);
  EXPECT_EQ(r.result, 0);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  const cJSON *o = reply.get();
  EXPECT_EQ(text(o, "wan_addr6_global"), kWanGlobal1);
  // The deprecated address listed earlier has length 30, or 48, so a prefix kept from a
  // passed-over candidate would show here.
  EXPECT_EQ(number(o, "wan_addr6_global_prefix"), 128) << "the prefix of the address reported";
  EXPECT_EQ(text(o, "wan_addr6_ll"), kWanLl);
  EXPECT_EQ(text(o, "lan_addr6_global"), kOld) << "a deprecated one when it is all there is";
  EXPECT_FALSE(has(o, "lan_addr6_ll")) << "a link-local still under detection is not in use";
  EXPECT_FALSE(has(o, "lan_addr6_ll_prefix"));
}

TEST_F(GetIPv6StatusTest, WanDnsValue) {
  const std::string kColonLine = "nameserver 2001:0db8:0000:0000:0000:0000:0000:0001";
  const std::string kDns53 = "20010db8000000000000000000000053";
  // The longest text an address can have, 45 characters.
  const std::string kLongest = "0000:0000:0000:0000:0000:ffff:192.168.100.200";
  // The length cases sit around the parser's 46-byte buffer. The longest address is 30 characters
  // up to the last colon plus 15 for the IPv4 part, 45 in all, which leaves one byte for the NUL.
  // At 46 characters the length check refuses the text before it is copied.
  const struct {
    const char *name;
    int32_t dnsAuto;
    // Kept apart from an empty string so that a missing file and an empty one are separate cases,
    // though both give an empty value.
    std::optional<std::string> resolv;  // nullopt: no file
    const char *dns;                    // null: no reply, -1
  } cases[] = {
      {"stored record, file not read", 0, "# comment\n", kDnsDigits.c_str()},
      {"learnt, full form", 1, kColonLine + "\n", kDnsDigits.c_str()},
      {"full form without newline", 1, kColonLine, kDnsDigits.c_str()},
      {"full form in capitals gives lowercase digits", 1,
       "nameserver 2001:0DB8:0000:0000:0000:0000:0000:0053\n", kDns53.c_str()},
      {"only the first line counts", 1, kColonLine + "\nnameserver fe80::2\n", kDnsDigits.c_str()},
      {"compressed form, as rdnssd writes it", 1, "nameserver 2001:db8::53\n", kDns53.c_str()},
      {"compressed link-local", 1, "nameserver fe80::1\n", "fe800000000000000000000000000001"},
      {"compressed without newline", 1, "nameserver 2001:db8::53", kDns53.c_str()},
      {"all zero", 1, "nameserver ::\n", fake::kZeroAddr.c_str()},
      {"zone cut off", 1, "nameserver fe80::1%eth1\n", "fe800000000000000000000000000001"},
      {"tab as the separator", 1, "nameserver\t2001:0db8:0000:0000:0000:0000:0000:0001\n",
       kDnsDigits.c_str()},
      {"any character as the separator", 1, "nameserverX2001:db8::53\n", kDns53.c_str()},
      {"extra blanks and tabs before the address", 1, "nameserver  \t  2001:db8::53\n",
       kDns53.c_str()},
      {"trailing text after a blank", 1, "nameserver 2001:db8::53 # learnt\n", kDns53.c_str()},
      {"trailing text after a tab", 1, "nameserver 2001:db8::53\tx\n", kDns53.c_str()},
      {"embedded IPv4 form", 1, "nameserver ::ffff:192.0.2.1\n",
       "00000000000000000000ffffc0000201"},
      {"the longest address text", 1, "nameserver " + kLongest + "\n",
       "00000000000000000000ffffc0a864c8"},
      {"not an address: characters by position", 1,
       "nameserverXabcdXefghXijklXmnopXqrstXuvwxXyz01X2345Xtail\n", ""},
      {"not an address: IPv4", 1, "nameserver 192.0.2.1\n", ""},
      {"not an address: two runs of zeros", 1, "nameserver 2001:db8::53::1\n", ""},
      {"not an address: text glued to it", 1, "nameserver 2001:db8::53x\n", ""},
      {"not an address: a name", 1, "nameserver dns.example\n", ""},
      {"not an address: longer than any address", 1, "nameserver " + std::string(200, 'f') + "\n",
       ""},
      // One past the longest address text: the copy must stop short of the buffer's end.
      {"not an address: one character longer than the longest", 1,
       "nameserver " + kLongest + "0\n", ""},
      {"not an address: 46 characters without a line end", 1, "nameserver " + kLongest + "0", ""},
      {"blanks only after the keyword", 1, "nameserver   \t\n", ""},
      {"keyword alone", 1, "nameserver\n", ""},
      {"keyword alone without newline", 1, "nameserver", ""},
      // The bytes after a NUL are still in the line buffer; they are not the line.
      {"nothing read past the line's end", 1, std::string("nameserver\0 2001:db8::53\n", 25), ""},
      {"an address beyond the 255 characters read", 1,
       "nameserver" + std::string(250, ' ') + "2001:db8::53\n", ""},
      {"no file", 1, std::nullopt, ""},
      {"empty file counts as no file", 1, "", ""},
      {"comment line", 1, "# generated\nnameserver fe80::1\n", nullptr},
      {"keyword in capitals", 1, "Nameserver fe80::1\n", nullptr},
      {"leading blank", 1, " nameserver fe80::1\n", nullptr},
      {"other values leave it empty, file not read", 3, "# comment\n", ""},
      {"negative value", -1, "# comment\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_IPV6_DNS_AUTO, c.dnsAuto);
    // Stored in every case, so a learnt or unknown mode that fell back to the record would show
    // its digits where another value is expected.
    fake::putRecord(MIB_IPV6_WAN_DNS_ADDR, fake::addrRecord("2001:db8::1", 64));
    // Both tables exist but are empty, because a missing one would print a message and break the
    // check for empty output.
    writeIfInet6("");
    writeRoutes("");
    // Removed first so that a case without contents really runs with no file.
    removeFile("/var/dnsmasq_resolv.conf");
    if (c.resolv) writeFile("/var/dnsmasq_resolv.conf", *c.resolv);
    tp::CallResult r = call(getIPv6Status);
    // A first line that doesn't start with the exact keyword makes the handler delete its object
    // and return -1 before sending, so there is neither a reply nor an event.
    if (c.dns == nullptr) {
      EXPECT_EQ(r.result, -1);
      EXPECT_EQ(r.out, "/var/dnsmasq_resolv.conf data error!\n") << "the fixed path, not the root";
      EXPECT_TRUE(host().getReplies.empty());
      EXPECT_TRUE(host().events.empty());
      continue;
    }
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(text(reply.get(), "wan-dns-ipv6"), c.dns);
    // The handler adds this key last, whether or not a server was found.
    EXPECT_EQ(keysOf(reply.get()).back(), "wan-dns-ipv6");
  }
}

// Neither table is written here. The five messages are one gateway search and four address
// searches: global and link-local, for the WAN and then the LAN.
TEST_F(GetIPv6StatusTest, UnreadableTablesPrintOneMessagePerSearch) {
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 1);
  fake::putInt(MIB_IPV6_DNS_AUTO, 2);
  tp::CallResult r = call(getIPv6Status);
  // Unreadable tables cost only their own keys; the call still succeeds and sends the rest.
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out,
            "can't open ipv6_route file\n"
            "can't open if_inet6 file \n"
            "can't open if_inet6 file \n"
            "can't open if_inet6 file \n"
            "can't open if_inet6 file \n");
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(keysOf(reply.get()),
            (std::vector<std::string>{"wanEnabled", "lanMac", "ipv6wanmac", "ipv6LinkType",
                                      "ipv6Origin", "wan-dns-ipv6"}));
}

TEST_F(GetIPv6StatusTest, FailedStoreReadsReportZeros) {
  // The stored values are nonzero, so a zero in the reply can only come from the failed read.
  fake::putInt(MIB_IPV6_WAN_ENABLE, 7);
  fake::putInt(MIB_IPV6_LINK_TYPE, 1);
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 1);
  fake::putInt(MIB_IPV6_DNS_AUTO, 1);
  fake::putRecord(MIB_IPV6_WAN_DNS_ADDR, fake::addrRecord("2001:db8::1", 64));
  for (int id : {MIB_IPV6_WAN_ENABLE, MIB_IPV6_LINK_TYPE, MIB_IPV6_ORIGIN_TYPE, MIB_IPV6_DNS_AUTO,
                 MIB_IPV6_WAN_DNS_ADDR}) {
    fake::failGet(id);
  }
  writeIfInet6("");
  writeRoutes("");
  tp::CallResult r = call(getIPv6Status);
  EXPECT_EQ(r.result, 0);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  const cJSON *o = reply.get();
  EXPECT_EQ(number(o, "wanEnabled"), 0);
  // With the stored 1 this would be "PPP link" and the origin below "STATIC"; the failed reads
  // give 0, which selects the other texts.
  EXPECT_EQ(text(o, "ipv6LinkType"), "IP link");
  EXPECT_EQ(text(o, "ipv6Origin"), "DHCPv6");
  // The DNS mode also reads as 0 and not as the stored 1, which leads to the record and not the
  // resolver file. The record's own read fails too, leaving 16 zero bytes that print as 32 zeros.
  EXPECT_EQ(text(o, "wan-dns-ipv6"), "00000000000000000000000000000000");
  // Fixes the order of the store reads. The record's id at the end confirms that the mode 0 branch
  // was taken.
  EXPECT_EQ(readout_test::idsRead(),
            (std::vector<int>{MIB_IPV6_WAN_ENABLE, MIB_IPV6_LINK_TYPE, MIB_IPV6_ORIGIN_TYPE,
                              MIB_IPV6_DNS_AUTO, MIB_IPV6_WAN_DNS_ADDR}));
}

}  // namespace
