// WAN IPv6 settings, PPPoE settings included; ends with the router advertisement writer and the
// apply sequence, whatever the request.
// A save's settings come from tables with one row per variable, in the order the variables are
// read; the rows between them read back from the store what decides which rows follow.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/apply.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "module/request.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "writers/set_ipv6_wan_cfg_rows.h"

namespace {

using namespace wan_rows;

// What the readout sends in place of the stored password; saving it back must not overwrite
// the real one.
constexpr const char kPasswordPlaceholder[] = "********";

constexpr auto kWanTable = IPV6_PACK_ROWS(kWanRows);
constexpr auto kPppoeTable = IPV6_PACK_ROWS(kPppoeRows);

bool isEmpty(const char *text) {
  return text == nullptr || text[0] == '\0';
}

int32_t minutesToSeconds(int32_t minutes) {
  int64_t seconds = static_cast<int64_t>(minutes) * 60;
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(seconds);
}

// The store refuses a text longer than its capacity; a cut one is kept instead. The items this
// writer stores texts in all hold 64 bytes.
static_assert(kPppoeTextCapacity == kIPv6TextCapacity);
void storeText(int id, const char *text) {
  char buffer[kIPv6TextCapacity];
  memset(buffer, 0, sizeof buffer);
  copyText(buffer, sizeof buffer, text);
  apmib_set(id, buffer);
}

// Stores |text|, the variable of |row|, as the row's item. Returns -1 after printing the message
// of a stop, else 0.
int storeVariable(const Row::Packed &row, const char *text) {
  int id = row.item;
  if (row.conversion == kText || row.conversion == kCheckedText || row.conversion == kPassword) {
    if (row.conversion == kPassword && textIs(text, kPasswordPlaceholder)) return 0;
    storeText(id, text);
    if (row.conversion != kCheckedText) return 0;
    // The text read back is not used; only a failed read counts.
    char back[kIPv6TextCapacity];
    memset(back, 0, sizeof back);
    if (apmib_get(id, back) != 0) return 0;
    fprintf(stderr, "get mib %d error!\n", id);
    return -1;
  }

  int32_t value = convAtoi(text);
  bool keep = false;
  switch (row.conversion) {
    case kNumberOrKeep:
      keep = text == nullptr;
      break;
    case kMinutes:
      value = minutesToSeconds(value);
      break;
    case kDnsMode:
      keep = isEmpty(text);
      if (!keep) printf("dnsType = %d\n", static_cast<int>(value));
      break;
    case kRapidCommit:
      value = value == 1 ? 1 : 0;
      break;
    case kDhcpMode:
      keep = isEmpty(text);
      value = textIs(text, "stateless") ? 0 : 1;
      break;
    default:  // kNumber; the texts and steps do not come here
      break;
  }
  if (keep) return 0;
  if (storeInt(id, value) != 0 || row.conversion != kRapidCommit) return 0;
  puts("set MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE fail!");
  return -1;
}

void storePppoeSettings(void *vars) {
  storeInt(MIB_PPPOE_CONNECTION_TYPE, convAtoi(websGetVar(vars, "connectionType", "0")));
  // The texts stay valid until the handler returns.
  const char *texts[sizeof kPppoeStoreOrder];
  for (size_t i = 0; i < sizeof kPppoeStoreOrder; ++i) {
    const Row::Packed &row = kPppoeTable.rows[i];
    texts[i] = websGetVar(vars, kPppoeTable.nameOf(row), kDefaults[row.defaultText]);
  }
  for (uint8_t i : kPppoeStoreOrder) storeVariable(kPppoeTable.rows[i], texts[i]);
}

// Runs the steps of kWanRows. Returns -1 after printing the message of a stop, else 0.
int storeWanRows(void *vars) {
  for (const Row::Packed &row : kWanTable.rows) {
    if (row.conversion != kOrigin && row.conversion != kManualDns) {
      const char *text = websGetVar(vars, kWanTable.nameOf(row), kDefaults[row.defaultText]);
      if (storeVariable(row, text) != 0) return -1;
      continue;
    }
    int32_t stored = 0;
    if (apmib_get(row.item, &stored) == 0) {
      puts(row.conversion == kOrigin ? "get MIB_IPV6_ORIGIN_TYPE failed"
                                     : "get MIB_IPV6_DNS_AUTO failed");
      return -1;
    }
    if (row.conversion == kManualDns && stored != 0) break;
    if (row.conversion == kOrigin && (stored == 1 || stored == 2)) {
      storeInt(MIB_IPV6_STATIC_MTU, convAtoi(websGetVar(vars, "static_mtu", "1500")));
    } else if (row.conversion == kOrigin && stored == 0) {
      storePppoeSettings(vars);
    }
  }
  return 0;
}

// Stores the WAN settings of a save with the WAN enabled. Returns -1 after printing the
// message of a stop, else 0.
int storeWanSettings(void *vars) {
  if (storeWanRows(vars) != 0) return -1;

  DnsV6CfgRecord dnsv6;
  memset(&dnsv6, 0, sizeof dnsv6);
  apmib_get(MIB_IPV6_DNSV6_CFG, &dnsv6);
  int32_t dnsv6Enable = convAtoi(websGetVar(vars, "enable_dnsv6", ""));
  dnsv6.enabled = static_cast<uint8_t>(dnsv6Enable);
  // The whole value decides: 256 leaves the service off yet still names the router.
  if (dnsv6Enable != 0) {
    copyText(dnsv6.routerName, sizeof dnsv6.routerName, websGetVar(vars, "routername", ""));
  }
  apmib_set(MIB_IPV6_DNSV6_CFG, &dnsv6);

  const char *mldProxy = websGetVar(vars, "mldproxyEnabled", "");
  printf("strval=%s.\n", mldProxy == nullptr ? "" : mldProxy);
  if (storeInt(MIB_MLD_PROXY_DISABLED, textIs(mldProxy, "ON") ? 0 : 1) == 0) {
    fputs("Set MIB_MLD_PROXY_DISABLED error!", stdout);
    return -1;
  }
  return 0;
}

}  // namespace

int setIPv6WanCfg(void *conn, void *vars, void *route) {
  const char *save = websGetVar(vars, "save", "");
  if (textIs(save, "Apply Changes") || textIs(save, "Save")) {
    int32_t wanEnable = convAtoi(websGetVar(vars, "wan_enable", ""));
    storeInt(MIB_IPV6_WAN_ENABLE, wanEnable);
    if (wanEnable != 0 && storeWanSettings(vars) != 0) return -1;
  }
  // It stores "wan_enable" and "enable_dhcpv6pd" again; the values are the same.
  setIPv6RadvdCfg(conn, vars, route);
  return runApplySequence(conn, route, kWaitWan);
}
