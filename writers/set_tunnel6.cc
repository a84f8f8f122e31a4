// setTunnel6: switches the IPv6 tunnel and applies.
#include <stdint.h>
#include <string.h>

#include "module/apply.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "module/request.h"
#include "platform/items.h"
#include "platform/platform.h"

int setTunnel6(void *conn, void *vars, void *route) {
  // Cleared, so a failed read writes back zeros rather than stack bytes.
  Tunnel6CfgRecord tunnel;
  memset(&tunnel, 0, sizeof tunnel);
  apmib_get(MIB_IPV6_TUNNEL6_CFG, &tunnel);
  const char *submit = websGetVar(vars, "submit", "");
  if (textIs(submit, "Save")) {
    tunnel.enabled = static_cast<uint8_t>(convAtoi(websGetVar(vars, "enable_tunnel6", "")));
  }
  // Written back even unchanged: the other bytes belong to other users of the record.
  apmib_set(MIB_IPV6_TUNNEL6_CFG, &tunnel);
  runApplySequence(conn, route, kWaitShort);
  return 0;
}
