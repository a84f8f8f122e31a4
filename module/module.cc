// Entry point: registers the handlers with the host in the order the pages rely on.
#include "module/handlers.h"
#include "platform/platform.h"

namespace {

struct HandlerRow {
  const char *name;
  HandlerFn fn;
};

constexpr HandlerRow kHandlers[] = {
    {"getIPv6Status", getIPv6Status},     {"getIPv6StaInfo", getIPv6StaInfo},
    {"setIPv6RadvdCfg", setIPv6RadvdCfg}, {"setIPv6WanCfg", setIPv6WanCfg},
    {"getIPv6Cfg", getIPv6Cfg},           {"setDhcpv6sCfg", setDhcpv6sCfg},
    {"setTunnel6", setTunnel6},           {"setIPv6WanCfgRelease", setIPv6WanCfgRelease},
};

}  // namespace

int module_init(void) {
  // A failed registration does not stop the others.
  for (const HandlerRow &row : kHandlers) qumo_hook_register(row.name, row.fn);
  return 0;
}
