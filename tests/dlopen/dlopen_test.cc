// Loads the built module the way the daemon does: dlopen, module_init, then handlers by name,
// with the platform functions provided by this executable.
#include <dlfcn.h>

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
  for (const auto &row : tp::host().registrations) names.push_back(row.first);
  EXPECT_EQ(names, (std::vector<std::string>{"getIPv6Status", "getIPv6StaInfo", "setIPv6RadvdCfg",
                                             "setIPv6WanCfg", "getIPv6Cfg", "setDhcpv6sCfg",
                                             "setTunnel6", "setIPv6WanCfgRelease"}));
  EXPECT_EQ(dlsym(module, "convAtoi"), nullptr) << "internal functions stay hidden";

  // A handler reached through the registration answers on this host.
  writeIfInet6("fe800000000000000000000000000001 02 40 20 80 eth1\n");
  HandlerFn release = tp::host().registrations[7].second;
  tp::CallResult r = call(release);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(tp::host().setReplies.size(), 1u);
  EXPECT_EQ(tp::host().setReplies[0].wait, "0");
  EXPECT_EQ(dlclose(module), 0);
}

}  // namespace
