#include "module/handlers.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;

TEST(ModuleInit, RegistersTheEightHandlersInOrderAndIgnoresResults) {
  for (int registerResult : {0, -1}) {
    fake::hostReset();
    host().registerResult = registerResult;
    EXPECT_EQ(module_init(), 0);
    const std::vector<std::pair<std::string, HandlerFn>> expected = {
        {"getIPv6Status", getIPv6Status},     {"getIPv6StaInfo", getIPv6StaInfo},
        {"setIPv6RadvdCfg", setIPv6RadvdCfg}, {"setIPv6WanCfg", setIPv6WanCfg},
        {"getIPv6Cfg", getIPv6Cfg},           {"setDhcpv6sCfg", setDhcpv6sCfg},
        {"setTunnel6", setTunnel6},           {"setIPv6WanCfgRelease", setIPv6WanCfgRelease},
    };
    EXPECT_EQ(host().registrations, expected) << "register result " << registerResult;
  }
}

}  // namespace
