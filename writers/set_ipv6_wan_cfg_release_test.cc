#include <string>
#include <vector>

#include "module/handlers.h"
#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;

constexpr char kKill[] = "killall dhcp6c";

std::string entry(const char *addr, const char *prefixLen, const char *dev) {
  return std::string(addr) + " 02 " + prefixLen + " 00 80 " + dev + "\n";
}

class ReleaseTest : public tp::PlatformTest {};

TEST_F(ReleaseTest, RemovesEveryGlobalAddressOfEth1AsSlash64ThenStopsTheClient) {
  struct Case {
    const char *name;
    std::string table;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {"empty table", "", {kKill}},
      {"only a link-local address",
       entry("fe800000000000000211223344556677", "40", "eth1"),
       {kKill}},
      {"two globals in table order, link-local and other interfaces passed over",
       entry("fe800000000000000211223344556677", "40", "eth1") +
           entry("20010db8000000000000000000000001", "40", "eth1") +
           entry("20010db8000000000000000000000002", "40", "eth10") +
           entry("20010db8000000000000000000000003", "40", "br0") +
           entry("20010db8000000000000000000000004", "40", "ppp0") +
           entry("20010db8000100000000000000000005", "80", "eth1"),
       {"ifconfig eth1 del 2001:0db8:0000:0000:0000:0000:0000:0001/64",
        "ifconfig eth1 del 2001:0db8:0001:0000:0000:0000:0000:0005/64", kKill}},
      {"fe81 is not link-local",
       entry("fe810000000000000000000000000001", "40", "eth1"),
       {"ifconfig eth1 del fe81:0000:0000:0000:0000:0000:0000:0001/64", kKill}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fake::putInt(MIB_IPV6_LINK_TYPE, 1);  // a PPP link does not make it look at ppp0
    writeIfInet6(c.table);
    tp::CallResult r = call(setIPv6WanCfgRelease);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(commands(), c.commands);
    EXPECT_EQ(host().events, std::vector<std::string>{"setReply 0"}) << "no init script";
    ASSERT_EQ(host().setReplies.size(), 1u);
    EXPECT_EQ(host().setReplies[0].conn, conn());
    EXPECT_EQ(host().setReplies[0].route, route());
    EXPECT_EQ(host().setReplies[0].reserv, "reserv");
    EXPECT_TRUE(tp::storeCalls().empty());
    EXPECT_TRUE(host().varsRead.empty());
  }
}

TEST_F(ReleaseTest, MissingTableStillStopsTheClientAndRepliesSilently) {
  removeFile("/proc/net/if_inet6");
  host().setReplyResult = 5;
  tp::CallResult r = call(setIPv6WanCfgRelease);
  EXPECT_EQ(r.result, 0) << "the reply's result is not passed on";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(commands(), std::vector<std::string>{kKill});
  EXPECT_EQ(host().events, std::vector<std::string>{"setReply 0"});
}

}  // namespace
