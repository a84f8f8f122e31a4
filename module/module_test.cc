/*
 * Runs module_init against the fake host and compares the registrations it recorded, names and
 * function pointers in order, with a list paired up from the expected names.
 */
#include "module/handlers.h"
#include "tests/fake/handler_names.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;

TEST(ModuleInit, RegistersTheEightHandlersInOrderAndIgnoresResults) {
  // The second pass has every registration return -1; module_init must still return 0 and go
  // through the whole list.
  for (int registerResult : {0, -1}) {
    fake::hostReset();
    host().registerResult = registerResult;
    EXPECT_EQ(module_init(), 0);
    // Each name with its handler.
    const HandlerFn handlers[] = {getIPv6Status, getIPv6StaInfo,      setIPv6RadvdCfg,
                                  setIPv6WanCfg, getIPv6Cfg,          setDhcpv6sCfg,
                                  setTunnel6,    setIPv6WanCfgRelease};
    // Names and handlers are paired by index, so a list that grows alone stops the compile here.
    static_assert(std::size(handlers) == std::size(fake::kHandlerNames));
    std::vector<std::pair<std::string, HandlerFn>> expected;
    for (size_t i = 0; i < std::size(handlers); ++i) {
      expected.emplace_back(fake::kHandlerNames[i], handlers[i]);
    }
    EXPECT_EQ(host().registrations, expected) << "register result " << registerResult;
  }
}

}  // namespace
