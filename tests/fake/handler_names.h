// The eight handler names in the order module_init registers them, for the tests that look
// handlers up by name.
#ifndef IPV6_TESTS_FAKE_HANDLER_NAMES_H_
#define IPV6_TESTS_FAKE_HANDLER_NAMES_H_

namespace fake {

inline constexpr const char *kHandlerNames[] = {
    "getIPv6Status", "getIPv6StaInfo", "setIPv6RadvdCfg", "setIPv6WanCfg",
    "getIPv6Cfg",    "setDhcpv6sCfg",  "setTunnel6",      "setIPv6WanCfgRelease",
};

}  // namespace fake

#endif  // IPV6_TESTS_FAKE_HANDLER_NAMES_H_
