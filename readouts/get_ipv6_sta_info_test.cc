/*
 * Runs getIPv6StaInfo against a faked store, faked link status and written kernel tables, then
 * checks the one JSON reply it sends. Each test fills the store and tables first, calls the
 * handler, and reads back the reply, the printed output or the record of what was asked. One test
 * pins the full key order and address forms, and the others vary one choice at a time through case
 * tables. Those tables call reset() at the top of every pass, before any value is put, so that no
 * case sees the previous one's settings.
 */
#include <algorithm>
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
using fake::routeLine;
using readout_test::has;
using readout_test::keysOf;
using readout_test::number;
using readout_test::text;

// The same address twice: as the kernel tables hold it, 32 digits without colons, and as the reply
// must show it.
const std::string kLl1 = "fe800000000000000000000000000001";
const std::string kLl1Colon = "fe80:0000:0000:0000:0000:0000:0000:0001";

// Each interface that can carry the WAN has its own gateway and global address, so a reply
// shows which one was searched.
std::string routesOfAll() {
  // The last two digits, e1, b1 and c1, are the tags the interface cases look for, so the order of
  // the lines here must not decide the result.
  return routeLine(fake::kZeroAddr, "fe8000000000000000000000000000e1", "eth1") +
         routeLine(fake::kZeroAddr, "fe8000000000000000000000000000b1", "ppp0") +
         routeLine(fake::kZeroAddr, "fe8000000000000000000000000000c1", "wlan1-vxd");
}
std::string addressesOfAll() {
  // The prefix length is hexadecimal: "40" is reported as 64 and "30" as 48. No WAN interface has
  // an fe80 line here, while br0 has both a global and a link-local one.
  return ifInet6Line("200100000000000000000000000000e1", "40", "eth1") +
         ifInet6Line("200100000000000000000000000000b1", "40", "ppp0") +
         ifInet6Line("200100000000000000000000000000c1", "40", "wlan1-vxd") +
         ifInet6Line("fd000000000000000000000000000001", "30", "br0") +
         ifInet6Line("fe80000000000000000000000000000b", "40", "br0");
}

class GetIPv6StaInfoTest : public tp::PlatformTest {};

// Mode 0 with link type 0 selects eth1, so only its lines and those of br0 may reach the reply.
// The wlan1-vxd and ppp0 lines are there to be passed over.
TEST_F(GetIPv6StaInfoTest, FullReplyInKeyOrderWithColonForms) {
  fake::putInt(MIB_IPV6_WAN_ENABLE, 3);
  fake::putInt(MIB_OPERATION_MODE, 0);
  fake::putInt(MIB_IPV6_LINK_TYPE, 0);
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 2);
  fake::putInt(MIB_IPV6_DNS_AUTO, 0);
  fake::putText(MIB_IPV6_STATIC_ADDR, "2001:db8::5");
  fake::putText(MIB_IPV6_STATIC_GW, "2001:db8::1");
  fake::putText(MIB_IPV6_STATIC_DNS1, "2001:db8::53");
  // Not an address, yet expected back whole: the static texts go out as stored, without being
  // parsed or rewritten.
  fake::putText(MIB_IPV6_STATIC_DNS2, std::string(63, 'x'));
  // With automatic DNS at 0 the server comes from the record, so neither of these texts may appear
  // in the reply.
  fake::putText(MIB_IPV6_AUTO_DNS1, "not reported");
  fake::putText(MIB_IPV6_AUTO_DNS2, "not reported");
  fake::putRecord(MIB_IPV6_WAN_DNS_ADDR, fake::addrRecord("2001:db8::1", 64));
  // The global next hop is listed first, so a search that simply took the first eth1 route would
  // report the wrong gateway.
  writeRoutes(routeLine(fake::kZeroAddr, "20010db8000000000000000000000001", "eth1") +
              routeLine(fake::kZeroAddr, kLl1, "eth1"));
  // The fe81 line stands before the 2001 address of eth1 from addressesOfAll(), so it is the one
  // reported. This shows both that the first match wins and that fe81 is sorted with the global
  // addresses.
  writeIfInet6(ifInet6Line(kLl1, "40", "eth1") +
               ifInet6Line("fe810000000000000000000000000002", "80", "eth1") + addressesOfAll());

  tp::CallResult r = call(getIPv6StaInfo);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(host().linkStatusAsked, std::vector<std::string>{"eth1"});
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  // Comparing the whole list checks the order of the keys and also that there are no extra ones.
  EXPECT_EQ(keysOf(reply.get()),
            (std::vector<std::string>{
                "wanEnabled", "ipv6_ConnStatus", "ipv6Origin", "auto-dns", "ipv6StaWanAddr",
                "ipv6StaWanGwAddr", "ipv6StaWanDnsAddr1", "ipv6StaWanDnsAddr2", "gw_addr6",
                "wan_addr6_global", "wan_addr6_global_prefix", "wan_addr6_ll",
                "wan_addr6_ll_prefix", "lan_addr6_global", "lan_addr6_global_prefix",
                "lan_addr6_ll", "lan_addr6_ll_prefix", "wan-dns-ipv6", "wan-dns2-ipv6"}));
  const cJSON *o = reply.get();
  EXPECT_EQ(number(o, "wanEnabled"), 3);
  EXPECT_EQ(text(o, "ipv6_ConnStatus"), "connected");
  EXPECT_EQ(text(o, "ipv6Origin"), "1");
  EXPECT_EQ(number(o, "auto-dns"), 0);
  EXPECT_EQ(text(o, "ipv6StaWanAddr"), "2001:db8::5");
  EXPECT_EQ(text(o, "ipv6StaWanGwAddr"), "2001:db8::1");
  EXPECT_EQ(text(o, "ipv6StaWanDnsAddr1"), "2001:db8::53");
  EXPECT_EQ(text(o, "ipv6StaWanDnsAddr2"), std::string(63, 'x'));
  EXPECT_EQ(text(o, "gw_addr6"), kLl1Colon) << "a global next hop is no gateway";
  EXPECT_EQ(text(o, "wan_addr6_global"), "fe81:0000:0000:0000:0000:0000:0000:0002");
  // "80" in the table is hexadecimal, hence 128.
  EXPECT_EQ(number(o, "wan_addr6_global_prefix"), 128);
  EXPECT_EQ(text(o, "wan_addr6_ll"), kLl1Colon);
  EXPECT_EQ(number(o, "wan_addr6_ll_prefix"), 64);
  EXPECT_EQ(text(o, "lan_addr6_global"), "fd00:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(number(o, "lan_addr6_global_prefix"), 48);
  EXPECT_EQ(text(o, "lan_addr6_ll"), "fe80:0000:0000:0000:0000:0000:0000:000b");
  EXPECT_EQ(number(o, "lan_addr6_ll_prefix"), 64);
  // The record is written out in full, unlike the static texts above, which keep their compressed
  // form.
  EXPECT_EQ(text(o, "wan-dns-ipv6"), "2001:0db8:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(text(o, "wan-dns2-ipv6"), "");
}

// Pairs each mode and link type with the interface searched, recognised by its tag. Mode 2 selects
// wlan1-vxd with a link type of 1 stored, which in mode 0 would have meant ppp0.
TEST_F(GetIPv6StaInfoTest, OperationModeAndLinkTypeChooseTheWanInterface) {
  const struct {
    const char *name;
    int32_t mode;
    int32_t linkType;
    const char *tag;  // last digits of the interface's gateway and address; null: none
  } cases[] = {
      {"mode 0, IP link", 0, 0, "e1"},
      {"mode 0, PPP link", 0, 1, "b1"},
      {"mode 0, other link type", 0, 2, nullptr},
      {"mode 0, negative link type", 0, -1, nullptr},
      {"mode 2 whatever the link type", 2, 1, "c1"},
      {"mode 1", 1, 0, nullptr},
      {"negative mode", -1, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_OPERATION_MODE, c.mode);
    fake::putInt(MIB_IPV6_LINK_TYPE, c.linkType);
    // A value that is neither 0 nor 1 takes no DNS branch, leaving both server values empty.
    fake::putInt(MIB_IPV6_DNS_AUTO, 2);
    writeRoutes(routesOfAll());
    writeIfInet6(addressesOfAll());
    tp::CallResult r = call(getIPv6StaInfo);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    // The link status is asked of eth1 even when the addresses come from ppp0 or wlan1-vxd, or
    // from no WAN interface.
    EXPECT_EQ(host().linkStatusAsked, std::vector<std::string>{"eth1"});
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    const cJSON *o = reply.get();
    if (c.tag != nullptr) {
      EXPECT_EQ(text(o, "gw_addr6"), std::string("fe80:0000:0000:0000:0000:0000:0000:00") + c.tag);
      EXPECT_EQ(text(o, "wan_addr6_global"),
                std::string("2001:0000:0000:0000:0000:0000:0000:00") + c.tag);
      EXPECT_EQ(number(o, "wan_addr6_global_prefix"), 64);
    } else {
      // Without an interface the keys are left out altogether, not sent with empty values.
      for (const char *key : {"gw_addr6", "wan_addr6_global", "wan_addr6_global_prefix",
                              "wan_addr6_ll", "wan_addr6_ll_prefix"}) {
        EXPECT_FALSE(has(o, key)) << key;
      }
    }
    EXPECT_FALSE(has(o, "wan_addr6_ll"));
    // The LAN addresses come from br0 and do not depend on whether a WAN interface was found.
    EXPECT_TRUE(has(o, "lan_addr6_global") && has(o, "lan_addr6_ll"));
    // The link type only matters in mode 0, so it is only read there.
    std::vector<int> read = readout_test::idsRead();
    EXPECT_EQ(std::count(read.begin(), read.end(), MIB_IPV6_LINK_TYPE), c.mode == 0 ? 1 : 0);
  }
}

// Zero and any positive status mean connected, and negative ones disconnected. Stored origins 1, 2
// and 0 become "0", "1" and "2"; any other value leaves the key out.
TEST_F(GetIPv6StaInfoTest, ConnectionStatusAndOrigin) {
  const struct {
    int linkStatus;
    int32_t mode;
    int32_t origin;
    const char *status;
    const char *originText;  // null: absent
  } cases[] = {
      {0, 0, 1, "connected", "0"},          {5, 0, 2, "connected", "1"},
      {-1, 0, 0, "disconnected", "2"},      {-1, 2, 3, "disconnected", nullptr},
      {-2, 0, -1, "disconnected", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.linkStatus << " origin " << c.origin);
    reset();
    host().linkStatus["eth1"] = c.linkStatus;
    // Gives the mode 2 case a link that is up on its own WAN interface, so "disconnected" there
    // proves that eth1 decides.
    host().linkStatus["wlan1-vxd"] = 0;
    fake::putInt(MIB_OPERATION_MODE, c.mode);
    fake::putInt(MIB_IPV6_ORIGIN_TYPE, c.origin);
    fake::putInt(MIB_IPV6_DNS_AUTO, 1);
    writeRoutes("");
    writeIfInet6("");
    call(getIPv6StaInfo);
    EXPECT_EQ(host().linkStatusAsked, std::vector<std::string>{"eth1"});
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    const cJSON *o = reply.get();
    EXPECT_EQ(text(o, "ipv6_ConnStatus"), c.status);
    if (c.originText != nullptr) {
      EXPECT_EQ(text(o, "ipv6Origin"), c.originText);
    } else {
      EXPECT_FALSE(has(o, "ipv6Origin"));
      // Index 2 comes right after wanEnabled and ipv6_ConnStatus.
      EXPECT_EQ(keysOf(o)[2], "auto-dns") << "follows the status directly";
    }
  }
}

// Value 0 expands the stored record into full colon form and leaves the second server empty. Value
// 1 passes both stored texts through unchanged, still compressed. Other values give two empty
// texts, but the keys stay.
TEST_F(GetIPv6StaInfoTest, WanDnsServersByDnsAuto) {
  const struct {
    int32_t dnsAuto;
    const char *dns1;
    const char *dns2;
  } cases[] = {
      {0, "2001:0db8:0000:0000:0000:0000:0000:0001", ""},
      {1, "2001:db8::a", "fe80::b"},
      {2, "", ""},
      {-1, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dnsAuto);
    reset();
    fake::putInt(MIB_IPV6_DNS_AUTO, c.dnsAuto);
    fake::putRecord(MIB_IPV6_WAN_DNS_ADDR, fake::addrRecord("2001:db8::1", 64));
    fake::putText(MIB_IPV6_AUTO_DNS1, "2001:db8::a");
    fake::putText(MIB_IPV6_AUTO_DNS2, "fe80::b");
    writeRoutes("");
    writeIfInet6("");
    call(getIPv6StaInfo);
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    const cJSON *o = reply.get();
    EXPECT_EQ(number(o, "auto-dns"), c.dnsAuto) << "as stored";
    EXPECT_EQ(text(o, "wan-dns-ipv6"), c.dns1);
    EXPECT_EQ(text(o, "wan-dns2-ipv6"), c.dns2);
  }
}

// Neither table is written, so every search fails to open its file and prints a message. With a
// WAN interface that is one route search plus global and link-local searches for both WAN and LAN;
// without one, just the two for the LAN.
TEST_F(GetIPv6StaInfoTest, UnreadableTablesPrintOneMessagePerSearchRun) {
  const struct {
    const char *name;
    int32_t mode;
    const char *out;
  } cases[] = {
      {"a WAN interface: five searches", 0,
       "can't open ipv6_route file\n"
       "can't open if_inet6 file \n"
       "can't open if_inet6 file \n"
       "can't open if_inet6 file \n"
       "can't open if_inet6 file \n"},
      {"no WAN interface: only the LAN searches run", 1,
       "can't open if_inet6 file \n"
       "can't open if_inet6 file \n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_OPERATION_MODE, c.mode);
    fake::putInt(MIB_IPV6_ORIGIN_TYPE, 1);
    tp::CallResult r = call(getIPv6StaInfo);
    // Unreadable tables do not fail the request: the reply is still sent, lacking only the gateway
    // and address keys.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, c.out);
    readout_test::Json reply = readout_test::onlyReply(conn(), route());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(keysOf(reply.get()),
              (std::vector<std::string>{"wanEnabled", "ipv6_ConnStatus", "ipv6Origin", "auto-dns",
                                        "ipv6StaWanAddr", "ipv6StaWanGwAddr", "ipv6StaWanDnsAddr1",
                                        "ipv6StaWanDnsAddr2", "wan-dns-ipv6", "wan-dns2-ipv6"}));
  }
}

// Stores values that differ from zero and then makes their reads fail, so a zero in the reply can
// only come from the failed read.
TEST_F(GetIPv6StaInfoTest, FailedStoreReadsReportZerosAndEmptyTexts) {
  fake::putInt(MIB_IPV6_WAN_ENABLE, 1);
  fake::putInt(MIB_IPV6_ORIGIN_TYPE, 1);
  fake::putInt(MIB_IPV6_DNS_AUTO, 1);
  fake::putInt(MIB_OPERATION_MODE, 2);
  fake::putText(MIB_IPV6_STATIC_ADDR, "2001:db8::5");
  fake::putText(MIB_IPV6_STATIC_GW, "2001:db8::1");
  // Only the first static address stays readable, which leaves text in the shared buffer for the
  // failing reads that follow.
  for (const MibItem &item : kMibCatalogue) {
    if (item.id != MIB_IPV6_STATIC_ADDR) fake::failGet(item.id);
  }
  writeRoutes(routesOfAll());
  writeIfInet6(addressesOfAll());
  call(getIPv6StaInfo);
  readout_test::Json reply = readout_test::onlyReply(conn(), route());
  ASSERT_NE(reply, nullptr);
  const cJSON *o = reply.get();
  EXPECT_EQ(number(o, "wanEnabled"), 0);
  EXPECT_EQ(text(o, "ipv6Origin"), "2") << "origin 0";
  EXPECT_EQ(number(o, "auto-dns"), 0);
  // One buffer serves the four texts: a failed read must not show the previous item's text.
  EXPECT_EQ(text(o, "ipv6StaWanAddr"), "2001:db8::5");
  EXPECT_EQ(text(o, "ipv6StaWanGwAddr"), "");
  EXPECT_EQ(text(o, "ipv6StaWanDnsAddr1"), "");
  // The stored mode was 2, which would have given c1. The failed reads give mode 0 and link type
  // 0, so eth1 is searched.
  EXPECT_EQ(text(o, "gw_addr6"), "fe80:0000:0000:0000:0000:0000:0000:00e1") << "mode 0, IP link";
  // Automatic DNS also reads as 0 instead of the stored 1, so the record branch runs, and its
  // failed read is formatted as an all-zero address, not an empty text.
  EXPECT_EQ(text(o, "wan-dns-ipv6"), "0000:0000:0000:0000:0000:0000:0000:0000");
}

}  // namespace
