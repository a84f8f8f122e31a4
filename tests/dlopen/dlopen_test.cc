// Loads the built module the way the daemon does: dlopen, module_init, then handlers by name,
// with the platform functions provided by this executable.
#include <dlfcn.h>

#include "platform/items.h"
#include "tests/fake/handler_names.h"
#include "tests/platform/test_platform.h"

namespace {

class DlopenTest : public tp::PlatformTest {};

TEST_F(DlopenTest, LoadsRegistersAndServesAHandler) {
  void *module = dlopen(IPV6_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using InitFn = int (*)(void);
  InitFn init = reinterpret_cast<InitFn>(dlsym(module, "module_init"));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(), 0);
  std::vector<std::string> names;
  for (const auto &row : fake::host().registrations) names.push_back(row.first);
  EXPECT_EQ(names, std::vector<std::string>(std::begin(fake::kHandlerNames),
                                            std::end(fake::kHandlerNames)));
  EXPECT_EQ(dlsym(module, "convAtoi"), nullptr) << "internal functions stay hidden";

  // Every handler reached through its registration answers on this host. No child is forked,
  // so a memory checker sees the whole of each call in this process.
  writeIfInet6(
      "20010db8000000000000000000000005 02 40 00 80 eth1\n"
      "fe800000000000000000000000000001 02 40 20 80 eth1\n"
      "20010db8000100000000000000000001 03 40 00 80 br0\n");
  writeRoutes(
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth1\n");
  fake::putInt(MIB_IPV6_WAN_ENABLE, 1);
  fake::putInt(MIB_IPV6_DNS_AUTO, 1);
  writeFile("/var/dnsmasq_resolv.conf", "nameserver 2001:0db8:0000:0000:0000:0000:0000:0053\n");
  tp::setForkFails(true);
  fake::Request save;
  save.vars = {{"save", "Save"},
               {"submit", "Save"},
               {"wan_enable", "1"},
               {"enable_dhcpv6s", "1"},
               {"addrPoolStart", "2001:db8:1::100"},
               {"addrPoolEnd", "2001:db8:1::1ff"},
               {"enable_tunnel6", "1"},
               {"Prefix", "2001:db8:1::/64"}};
  // By registration order, the order of fake::kHandlerNames.
  const struct {
    int result;
    size_t getReplies;
    size_t setReplies;
  } expected[] = {
      {0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1},
  };
  static_assert(std::size(expected) == std::size(fake::kHandlerNames));
  std::vector<std::pair<std::string, HandlerFn>> handlers = fake::host().registrations;
  for (size_t i = 0; i < handlers.size(); ++i) {
    fake::host().getReplies.clear();
    fake::host().setReplies.clear();
    tp::CallResult r = call(handlers[i].second, save);
    EXPECT_EQ(r.result, expected[i].result) << handlers[i].first;
    EXPECT_EQ(fake::host().getReplies.size(), expected[i].getReplies) << handlers[i].first;
    EXPECT_EQ(fake::host().setReplies.size(), expected[i].setReplies) << handlers[i].first;
  }
  tp::setForkFails(false);
  EXPECT_NE(fake::host().setReplies.back().wait, "");
  EXPECT_EQ(fake::storedRecord<Tunnel6CfgRecord>(MIB_IPV6_TUNNEL6_CFG).enabled, 1);
  EXPECT_EQ(dlclose(module), 0);
}

}  // namespace
