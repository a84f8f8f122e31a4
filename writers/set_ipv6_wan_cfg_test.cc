/*
 * Drives setIPv6WanCfg with made-up requests against a fake item store, then compares what the
 * call wrote, read, printed and replied. Most tests walk a table of cases, and reset() starts each
 * case afresh before the store is seeded and the request built. A call that runs to its end passes
 * through two stages, the WAN save and then the router advertisement writer, so expected write
 * lists end with kRadvdWrites even when the WAN save stored nothing. Two of those items, the WAN
 * switch and the prefix delegation switch, are also stored by the WAN save and can therefore
 * appear twice.
 */
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "module/handlers.h"
#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;

// What the router advertisement writer stores at the end of every call.
const std::vector<int> kRadvdWrites = {MIB_IPV6_DHCP_PD_ENABLE, MIB_IPV6_WAN_ENABLE,
                                       MIB_IPV6_PREFIX_TYPE, MIB_IPV6_RADVD_CFG};

// Looks the item up among the writes of the call, not its value in the store. For an item in
// kRadvdWrites a true result does not tell which of the two writers stored it.
bool written(int id) {
  std::vector<int> ids = tp::writtenIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Its requests pass the gate and have the WAN on, so a test names just the variables it is about.
// Variables left out are absent, which is not the same as null: a test asks for null through
// request.nulls.
class WanCfgTest : public tp::PlatformTest {
 protected:
  // A save with the WAN enabled, plus |extra|.
  static fake::Request save(std::map<std::string, std::string> extra = {}) {
    fake::Request request;
    request.vars = {{"save", "Save"}, {"wan_enable", "1"}};
    // Assignment lets |extra| replace the base values: {"wan_enable", "0"} turns the WAN off,
    // where an insert would have kept the "1".
    for (const auto &kv : extra) request.vars[kv.first] = kv.second;
    return request;
  }
};

// The gate takes the whole text in its exact case: "Save" passes, "save" and "Save & Apply" do
// not. A closed gate skips the WAN items only; the router advertisement writer, the init script
// and the reply still follow.
TEST_F(WanCfgTest, GateDecidesWhetherWanItemsAreStored) {
  const struct {
    const char *save;  // null: absent
    bool passes;
  } cases[] = {
      {nullptr, false}, {"apply changes", false}, {"Save & Apply", false}, {"save", false},
      {"", false},      {"Apply Changes", true},  {"Save", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.save ? c.save : "(absent)");
    reset();
    fake::Request request;
    // With the WAN off, an open gate adds exactly one write, the switch itself, so the two
    // outcomes differ by a single item.
    request.vars = {{"wan_enable", "0"}};
    if (c.save != nullptr) request.vars["save"] = c.save;
    tp::CallResult r = call(setIPv6WanCfg, request);
    std::vector<int> expected = kRadvdWrites;
    // An open gate gives five writes, with the WAN switch both first and third; a closed one gives
    // the four of kRadvdWrites.
    if (c.passes) expected.insert(expected.begin(), MIB_IPV6_WAN_ENABLE);
    EXPECT_EQ(tp::writtenIds(), expected);
    EXPECT_EQ(host().events, (std::vector<std::string>{"init all", "setReply 45"}));
    // The same three lines come out with the gate open or closed, so they belong to the stage
    // after the WAN save.
    EXPECT_EQ(r.out, "enable = 0\ntmpstr = \ntmpstr = \n");
  }
}

TEST_F(WanCfgTest, FullSaveStoresInOrderReadsInOrderAndApplies) {
  // A nonzero result, so that passing the reply's result on can be told from returning a plain 0.
  host().setReplyResult = 7;
  fake::putText(MIB_PPPOE_PASS, "old");
  fake::Request request = save({{"OriginType", "0"},
                                {"linkType", "1"},
                                {"pppoeUser", "user"},
                                {"pppoePass", "secret"},
                                {"dnsType", "0"},
                                {"dhcpMode", "stateful"},
                                {"enable_dhcpv6pd", "1"},
                                {"static_ipv6", "2001:db8::5"},
                                {"static_gw", "2001:db8::1"},
                                {"static_dns1", "2001:db8::53"},
                                {"enable_dnsv6", "1"},
                                {"routername", "router"},
                                {"mldproxyEnabled", "ON"}});
  tp::CallResult r = call(setIPv6WanCfg, request);

  EXPECT_EQ(r.result, 7) << "the set reply's result is passed on";
  EXPECT_EQ(r.out, "dnsType = 0\nstrval=ON.\nenable = 0\ntmpstr = \ntmpstr = \n");
  EXPECT_EQ(r.err, "");
  // Origin type 0 brings in the PPPoE items. They are stored in the order of kPppoeStoreOrder, not
  // as read: the MTU goes before the operation mode and the idle time before the special type.
  std::vector<int> expected = {MIB_IPV6_WAN_ENABLE,  MIB_IPV6_ORIGIN_TYPE,
                               MIB_IPV6_LINK_TYPE,   MIB_PPPOE_CONNECTION_TYPE,
                               MIB_PPPOE_USER,       MIB_PPPOE_PASS,
                               MIB_PPPOE_MTU,        MIB_PPPOE_OP_MODE,
                               MIB_PPPOE_IDLE_TIME,  MIB_PPPOE_SPEC_TYPE,
                               MIB_IPV6_DNS_AUTO,    MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE,
                               MIB_IPV6_DHCP_MODE,   MIB_IPV6_DHCP_PD_ENABLE,
                               MIB_IPV6_STATIC_ADDR, MIB_IPV6_STATIC_GW,
                               MIB_IPV6_STATIC_DNS1, MIB_IPV6_STATIC_DNS2,
                               MIB_IPV6_DNSV6_CFG,   MIB_MLD_PROXY_DISABLED};
  expected.insert(expected.end(), kRadvdWrites.begin(), kRadvdWrites.end());
  EXPECT_EQ(tp::writtenIds(), expected);
  // The six PPPoE variables are read in row order, the operation mode before the MTU. Both static
  // DNS servers are read because dnsType "0" was stored just before, and static_mtu is missing
  // because origin type 0 takes the PPPoE branch.
  const std::vector<std::string> reads = {
      "save", "wan_enable", "OriginType", "linkType", "connectionType", "pppoeUser", "pppoePass",
      "pppoeOPMode", "pppoeMtu", "pppoeSpecType", "pppoeRedialPeriod", "dnsType",
      "enable_dhcpv6RapidCommit", "dhcpMode", "enable_dhcpv6pd", "static_ipv6", "static_gw",
      "static_dns1", "static_dns2", "enable_dnsv6", "routername", "mldproxyEnabled",
      // the router advertisement writer follows
      "enable_dhcpv6pd", "wan_enable", "prefix_type"};
  // The last writer may read more variables than are listed, so only the beginning is compared.
  // This has to be an ASSERT: with fewer reads, the iterator range below would run past the end of
  // varsRead.
  ASSERT_GE(host().varsRead.size(), reads.size());
  EXPECT_EQ(
      std::vector<std::string>(host().varsRead.begin(), host().varsRead.begin() + reads.size()),
      reads);
  EXPECT_EQ(fake::storedText(MIB_PPPOE_USER), "user");
  EXPECT_EQ(fake::storedText(MIB_PPPOE_PASS), "secret");
  EXPECT_EQ(fake::storedInt(MIB_IPV6_LINK_TYPE), 1);
  EXPECT_EQ(fake::storedInt(MIB_IPV6_DHCP_MODE), 1);
  EXPECT_EQ(fake::storedInt(MIB_IPV6_DHCP_PD_ENABLE), 1);
  EXPECT_EQ(fake::storedText(MIB_IPV6_STATIC_ADDR), "2001:db8::5");
  EXPECT_EQ(fake::storedText(MIB_IPV6_STATIC_GW), "2001:db8::1");
  EXPECT_EQ(fake::storedText(MIB_IPV6_STATIC_DNS1), "2001:db8::53");
  // static_dns2 is not in the request, so its default, the empty text, is stored.
  EXPECT_EQ(fake::storedText(MIB_IPV6_STATIC_DNS2), "");
  // The item is the inverse of the variable: "ON" stores 0, not disabled.
  EXPECT_EQ(fake::storedInt(MIB_MLD_PROXY_DISABLED), 0);

  EXPECT_EQ(host().events, (std::vector<std::string>{"init all", "setReply 45"}));
  ASSERT_EQ(host().setReplies.size(), 1u);
  EXPECT_EQ(host().setReplies[0].conn, conn());
  EXPECT_EQ(host().setReplies[0].route, route());
  // The commit is made by a forked process and may come after the call has returned, so it is
  // waited for.
  EXPECT_EQ(waitForCommits(3000).size(), 1u) << "committed by the apply sequence";
}

// The request carries an OriginType, yet with the WAN off it is not stored: the save ends at the
// switch and the router advertisement writer takes over.
TEST_F(WanCfgTest, WanDisabledStoresOnlyTheSwitch) {
  tp::CallResult r = call(setIPv6WanCfg, save({{"wan_enable", "0"}, {"OriginType", "2"}}));
  std::vector<int> expected = {MIB_IPV6_WAN_ENABLE};
  expected.insert(expected.end(), kRadvdWrites.begin(), kRadvdWrites.end());
  EXPECT_EQ(tp::writtenIds(), expected);
  EXPECT_EQ(host().events, (std::vector<std::string>{"init all", "setReply 45"}));
  EXPECT_EQ(r.result, 0);
}

TEST_F(WanCfgTest, StoredOriginTypeChoosesMtuOrPppoe) {
  const struct {
    const char *origin;  // null: websGetVar gives null
    // Mostly chosen to lead to another branch than the request does. With "1" over a stored 0,
    // deciding by the old value would store the PPPoE items instead of the MTU. In the null rows
    // nothing is stored, so this value decides alone.
    int32_t storedBefore;
    const char *staticMtu;  // null: absent
    bool mtu;
    // Looked at only when |mtu| is true; 1500 is what an absent static_mtu gives.
    int32_t mtuValue;
    bool pppoe;
  } cases[] = {
      {"", 5, nullptr, false, 0, true},  // absent converts to 0: PPPoE
      {"0", 2, nullptr, false, 0, true},
      {"1", 0, nullptr, true, 1500, false},
      {"2", 0, "1280", true, 1280, false},
      {"3", 0, nullptr, false, 0, false},
      {"-1", 0, nullptr, false, 0, false},
      {nullptr, 2, nullptr, true, 1500, false},  // the earlier origin type stays in force
      {nullptr, 0, nullptr, false, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.origin ? c.origin : "(null)");
    reset();
    fake::putInt(MIB_IPV6_ORIGIN_TYPE, c.storedBefore);
    fake::Request request = save();
    if (c.origin == nullptr) {
      request.nulls.insert("OriginType");
    } else if (c.origin[0] != '\0') {
      // The "" case sends no variable at all; its default text is what converts to 0.
      request.vars["OriginType"] = c.origin;
    }
    if (c.staticMtu != nullptr) request.vars["static_mtu"] = c.staticMtu;
    call(setIPv6WanCfg, request);
    EXPECT_EQ(written(MIB_IPV6_ORIGIN_TYPE), c.origin != nullptr);
    EXPECT_EQ(written(MIB_IPV6_STATIC_MTU), c.mtu);
    if (c.mtu) {
      EXPECT_EQ(fake::storedInt(MIB_IPV6_STATIC_MTU), c.mtuValue);
    }
    // The seven PPPoE items go together: a branch that stores one stores them all, and the others
    // store none.
    for (int id : {MIB_PPPOE_CONNECTION_TYPE, MIB_PPPOE_USER, MIB_PPPOE_PASS, MIB_PPPOE_MTU,
                   MIB_PPPOE_OP_MODE, MIB_PPPOE_IDLE_TIME, MIB_PPPOE_SPEC_TYPE}) {
      EXPECT_EQ(written(id), c.pppoe) << "item " << id;
    }
  }
}

// The redial period comes in minutes and is kept in seconds, so "5" gives 300 and the default "60"
// gives 3600. The product is clamped: 40000000 minutes would be 2400000000 seconds, above
// INT32_MAX, and the negative one stops at INT32_MIN.
TEST_F(WanCfgTest, PppoeDefaultsAndConversions) {
  const struct {
    std::map<std::string, std::string> vars;
    int id;
    int32_t expected;
  } cases[] = {
      {{}, MIB_PPPOE_IDLE_TIME, 3600},
      {{}, MIB_PPPOE_MTU, 1492},
      {{}, MIB_PPPOE_CONNECTION_TYPE, 0},
      {{}, MIB_PPPOE_OP_MODE, 0},
      {{}, MIB_PPPOE_SPEC_TYPE, 0},
      {{{"pppoeRedialPeriod", "5"}}, MIB_PPPOE_IDLE_TIME, 300},
      {{{"pppoeRedialPeriod", "40000000"}}, MIB_PPPOE_IDLE_TIME, INT32_MAX},
      {{{"pppoeRedialPeriod", "-40000000"}}, MIB_PPPOE_IDLE_TIME, INT32_MIN},
      {{{"pppoeRedialPeriod", "99999999999"}}, MIB_PPPOE_IDLE_TIME, INT32_MAX},
      {{{"pppoeMtu", "1400"}}, MIB_PPPOE_MTU, 1400},
      {{{"connectionType", "2"}}, MIB_PPPOE_CONNECTION_TYPE, 2},
      {{{"pppoeOPMode", "1"}}, MIB_PPPOE_OP_MODE, 1},
      {{{"pppoeSpecType", "3"}}, MIB_PPPOE_SPEC_TYPE, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << c.id);
    reset();
    fake::Request request = save(c.vars);
    // Origin type 0 selects the PPPoE branch; without it the items under test would depend on what
    // absent variables default to.
    request.vars["OriginType"] = "0";
    call(setIPv6WanCfg, request);
    EXPECT_EQ(fake::storedInt(c.id), c.expected);
  }
}

// Only a text of exactly eight asterisks is the placeholder. Seven or nine are stored as real
// passwords, and an empty text clears the stored one.
TEST_F(WanCfgTest, PlaceholderPasswordKeepsTheStoredOne) {
  const struct {
    const char *pass;
    std::string stored;
  } cases[] = {
      {"********", "real-pass"},
      {"*******", "*******"},
      {"*********", "*********"},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pass);
    reset();
    fake::putText(MIB_PPPOE_PASS, "real-pass");
    call(setIPv6WanCfg, save({{"OriginType", "0"}, {"pppoePass", c.pass}}));
    EXPECT_EQ(fake::storedText(MIB_PPPOE_PASS), c.stored);
    // Only the placeholder row expects "real-pass" to survive, so this asks for no write there and
    // for one in the other rows. A rewrite of the same password would fail here though the stored
    // text matched.
    EXPECT_EQ(written(MIB_PPPOE_PASS), c.stored != "real-pass");
    EXPECT_TRUE(written(MIB_PPPOE_MTU)) << "the items after it are still stored";
  }
}

TEST_F(WanCfgTest, LongTextsAreCutToWhatTheStoreHolds) {
  const std::string longText(300, 'a');
  // The request has no dnsType, which leaves the stored mode in force. It must be 0, or the two
  // static DNS servers would not be stored.
  fake::putInt(MIB_IPV6_DNS_AUTO, 0);
  call(setIPv6WanCfg, save({{"OriginType", "0"},
                            {"pppoeUser", longText},
                            {"pppoePass", longText},
                            {"static_ipv6", longText},
                            {"static_gw", longText},
                            {"static_dns1", longText},
                            {"static_dns2", longText},
                            {"enable_dnsv6", "1"},
                            {"routername", std::string(400, 'a')}}));
  for (int id : {MIB_PPPOE_USER, MIB_PPPOE_PASS}) {
    // One byte of the capacity goes to the terminator, hence the - 1.
    EXPECT_EQ(fake::storedText(id), std::string(kPppoeTextCapacity - 1, 'a')) << id;
  }
  for (int id :
       {MIB_IPV6_STATIC_ADDR, MIB_IPV6_STATIC_GW, MIB_IPV6_STATIC_DNS1, MIB_IPV6_STATIC_DNS2}) {
    EXPECT_EQ(fake::storedText(id), std::string(kIPv6TextCapacity - 1, 'a')) << id;
  }
  // Byte 0 of the record is the enable flag and bytes 1 to 323 hold the name, so of the 400
  // characters sent 322 fit before the terminator.
  std::vector<uint8_t> rec = fake::storedValue(MIB_IPV6_DNSV6_CFG);
  ASSERT_EQ(rec.size(), sizeof(DnsV6CfgRecord));
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec.data() + 1), 322),
            std::string(322, 'a'));
  EXPECT_EQ(rec[323], 0) << "routerName stays NUL-terminated inside its 323 bytes";
}

// The mode read back from the store decides, not the text of the request. "0" over a stored 1
// stores the servers, "1" over a stored 0 does not, and an empty or null dnsType leaves the
// decision to the earlier mode.
TEST_F(WanCfgTest, StoredDnsModeDecidesTheStaticDnsServers) {
  const struct {
    const char *dnsType;  // null: websGetVar gives null
    int32_t storedBefore;
    bool stored;
    const char *out;
  } cases[] = {
      {"", 1, false, ""},
      {"", 0, true, ""},
      {nullptr, 1, false, ""},
      {"0", 1, true, "dnsType = 0\n"},
      {"1", 0, false, "dnsType = 1\n"},
      {"2", 0, false, "dnsType = 2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dnsType ? c.dnsType : "(null)");
    reset();
    fake::putInt(MIB_IPV6_DNS_AUTO, c.storedBefore);
    fake::putText(MIB_IPV6_STATIC_DNS1, "old1");
    fake::putText(MIB_IPV6_STATIC_DNS2, "old2");
    // Origin type 3 takes neither the MTU nor the PPPoE branch, which keeps their items out of the
    // way.
    fake::Request request = save({{"OriginType", "3"}, {"static_dns1", "2001:db8::53"}});
    if (c.dnsType == nullptr) {
      request.nulls.insert("dnsType");
    } else {
      request.vars["dnsType"] = c.dnsType;
    }
    tp::CallResult r = call(setIPv6WanCfg, request);
    EXPECT_EQ(written(MIB_IPV6_DNS_AUTO), c.dnsType != nullptr && c.dnsType[0] != '\0');
    EXPECT_EQ(fake::storedText(MIB_IPV6_STATIC_DNS1), c.stored ? "2001:db8::53" : "old1");
    // static_dns2 is absent from the request, so when the server rows run its empty default
    // overwrites "old2".
    EXPECT_EQ(fake::storedText(MIB_IPV6_STATIC_DNS2), c.stored ? "" : "old2");
    EXPECT_EQ(r.out.substr(0, strlen(c.out)), c.out);
    // For an empty |out| the prefix comparison above holds whatever was printed; this is what
    // shows that no dnsType line came out.
    EXPECT_EQ(r.out.find("dnsType") != std::string::npos, c.out[0] != '\0');
  }
}

TEST_F(WanCfgTest, ItemConversions) {
  const struct {
    const char *name;
    const char *text;  // null: websGetVar gives null
    int id;
    // The value left after the whole call. The enable_dhcpv6pd item is stored again by the router
    // advertisement writer, so its rows cover both writers.
    int32_t expected;
  } cases[] = {
      {"enable_dhcpv6RapidCommit", "1", MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, 1},
      {"enable_dhcpv6RapidCommit", "2", MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, 0},
      {"enable_dhcpv6RapidCommit", "true", MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, 0},
      {"enable_dhcpv6RapidCommit", "", MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, 0},
      {"dhcpMode", "stateless", MIB_IPV6_DHCP_MODE, 0},
      {"dhcpMode", "Stateless", MIB_IPV6_DHCP_MODE, 1},
      {"dhcpMode", "", MIB_IPV6_DHCP_MODE, 7},  // left as it was
      {"dhcpMode", nullptr, MIB_IPV6_DHCP_MODE, 7},
      {"mldproxyEnabled", "ON", MIB_MLD_PROXY_DISABLED, 0},
      {"mldproxyEnabled", "on", MIB_MLD_PROXY_DISABLED, 1},
      {"mldproxyEnabled", "OFF", MIB_MLD_PROXY_DISABLED, 1},
      {"mldproxyEnabled", "", MIB_MLD_PROXY_DISABLED, 1},
      {"enable_dhcpv6pd", nullptr, MIB_IPV6_DHCP_PD_ENABLE, 7},
      {"enable_dhcpv6pd", "", MIB_IPV6_DHCP_PD_ENABLE, 0},
      {"linkType", nullptr, MIB_IPV6_LINK_TYPE, 7},
      {"linkType", "", MIB_IPV6_LINK_TYPE, 0},
      {"linkType", "99999999999", MIB_IPV6_LINK_TYPE, INT32_MAX},
      {"wan_enable", "-3", MIB_IPV6_WAN_ENABLE, -3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << (c.text ? c.text : "(null)"));
    reset();
    for (int id : {MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, MIB_IPV6_DHCP_MODE, MIB_MLD_PROXY_DISABLED,
                   MIB_IPV6_DHCP_PD_ENABLE, MIB_IPV6_LINK_TYPE}) {
      // No conversion in the table yields 7, so finding it afterwards means the variable left its
      // item alone.
      fake::putInt(id, 7);
    }
    fake::Request request = save({{"OriginType", "3"}});
    if (c.text == nullptr) {
      request.nulls.insert(c.name);
    } else {
      request.vars[c.name] = c.text;
    }
    call(setIPv6WanCfg, request);
    EXPECT_EQ(fake::storedInt(c.id), c.expected);
  }
}

TEST_F(WanCfgTest, MldProxyTextIsPrintedBetweenItsMarkers) {
  tp::CallResult r = call(setIPv6WanCfg, save({{"OriginType", "3"}, {"mldproxyEnabled", "on"}}));
  // Eleven characters are the whole line with its newline. It comes first because an absent
  // dnsType prints nothing, and it shows the text as sent, although "on" does not count as "ON".
  EXPECT_EQ(r.out.substr(0, 11), "strval=on.\n");
}

// The flag byte and the choice to store the name come from the same number. 256 has low 8 bits of
// 0, so the flag is 0, but as a nonzero value it still replaces the name.
TEST_F(WanCfgTest, DnsServiceRecordKeepsWhatTheRequestDoesNotSet) {
  const struct {
    const char *enable;
    uint8_t enabled;
    const char *name;
  } cases[] = {
      {"1", 1, "new"},
      {"256", 0, "new"},  // only the low 8 bits are stored, yet the whole value is nonzero
      {"0", 0, "old-router-name"},
      {"", 0, "old-router-name"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.enable);
    reset();
    std::vector<uint8_t> stored(sizeof(DnsV6CfgRecord), 0);
    stored[0] = 1;
    // The 15 characters fill bytes 1 to 15; the zeros already there end the text.
    memcpy(stored.data() + 1, "old-router-name", 15);
    stored[323] = 0x77;
    fake::putBytes(MIB_IPV6_DNSV6_CFG, stored);
    call(setIPv6WanCfg,
         save({{"OriginType", "3"}, {"enable_dnsv6", c.enable}, {"routername", "new"}}));
    std::vector<uint8_t> rec = fake::storedValue(MIB_IPV6_DNSV6_CFG);
    EXPECT_EQ(rec[0], c.enabled);
    EXPECT_STREQ(reinterpret_cast<const char *>(rec.data() + 1), c.name);
    // "new" takes bytes 1 to 3 and its terminator byte 4, so byte 5 still holds the 'r' of
    // "router".
    EXPECT_EQ(rec[5], 'r') << "bytes after the terminator keep the stored ones";
    // The last byte of the name field, far beyond the new terminator, must come through unchanged
    // as well.
    EXPECT_EQ(rec[323], 0x77);
  }
}

// A stop skips everything after it, including the router advertisement writer and the reply.
TEST_F(WanCfgTest, EachStopReturnsAtOnceWithItsMessage) {
  const struct {
    bool failSet;
    int id;
    std::string out;
    std::string err;
    // A refused store is not counted as written, so the failSet rows name the item before it. For
    // static_ipv6 it is the item itself, since that text is stored first and the reading back
    // fails.
    int lastWritten;
    const char *lastRead;
  } cases[] = {
      {false, MIB_IPV6_ORIGIN_TYPE, "get MIB_IPV6_ORIGIN_TYPE failed\n", "", MIB_IPV6_LINK_TYPE,
       "linkType"},
      {true, MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, "set MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE fail!\n", "",
       MIB_IPV6_STATIC_MTU, "enable_dhcpv6RapidCommit"},
      {false, MIB_IPV6_STATIC_ADDR, "", "get mib 408 error!\n", MIB_IPV6_STATIC_ADDR,
       "static_ipv6"},
      {false, MIB_IPV6_DNS_AUTO, "get MIB_IPV6_DNS_AUTO failed\n", "", MIB_IPV6_STATIC_GW,
       "static_gw"},
      {true, MIB_MLD_PROXY_DISABLED, "strval=ON.\nSet MIB_MLD_PROXY_DISABLED error!", "",
       MIB_IPV6_DNSV6_CFG, "mldproxyEnabled"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << c.id);
    reset();
    if (c.failSet) {
      fake::failSet(c.id);
    } else {
      fake::failGet(c.id);
    }
    tp::CallResult r = call(setIPv6WanCfg, save({{"OriginType", "1"}, {"mldproxyEnabled", "ON"}}));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(host().events.empty()) << "no init script, no reply";
    ASSERT_FALSE(tp::writtenIds().empty());
    EXPECT_EQ(tp::writtenIds().back(), c.lastWritten);
    // These two items are stored only by the router advertisement writer; the other two of
    // kRadvdWrites would prove nothing, as the WAN save can store them itself.
    EXPECT_FALSE(written(MIB_IPV6_RADVD_CFG) || written(MIB_IPV6_PREFIX_TYPE));
    EXPECT_EQ(host().varsRead.back(), c.lastRead) << "no variable read after the stop";
  }
  // A committer could act after its call has returned, so the test allows it time before
  // concluding that there is none.
  EXPECT_TRUE(waitForCommits(1300).empty()) << "no stop forks a committer";
}

}  // namespace
