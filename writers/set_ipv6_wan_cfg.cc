// WAN IPv6 settings, PPPoE settings included; ends with the router advertisement writer and the
// apply sequence, whatever the request.
// A save's settings come from tables with one row per variable, in the order the variables are
// read; the rows between them read back from the store what decides which rows follow.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/apply.h"
#include "module/handlers.h"
#include "module/named_rows.h"
#include "module/reply.h"
#include "module/request.h"
#include "platform/items.h"
#include "platform/platform.h"

namespace {

// What the readout sends in place of the stored password; saving it back must not overwrite
// the real one.
constexpr const char kPasswordPlaceholder[] = "********";

enum Step : uint8_t {
  kNumber,        // atoi
  kNumberOrKeep,  // atoi; a null text stores nothing, an absent variable still stores 0
  kMinutes,       // atoi; the page gives minutes, the store keeps seconds
  kDnsMode,       // atoi, printed; an empty text stores nothing
  kRapidCommit,   // 1 when atoi gives exactly 1, else 0; a refused store stops
  kDhcpMode,      // 0 for exactly "stateless", else 1; an empty text stores nothing
  // The texts, each cut to its item.
  kText,
  kCheckedText,  // read back after it is stored: a failed read stops
  kPassword,     // the readout's placeholder stores nothing
  // The steps between the variables.
  kOrigin,     // the stored origin type chooses the WAN MTU or the PPPoE settings
  kManualDns,  // the rows after it run only when the stored DNS mode is 0
};

// The texts a variable stands for when the request leaves it out; a row's |width| picks one.
enum Default : uint8_t { kEmpty, kZero, kMtu1492, kSixtyMinutes };
constexpr char kDefaults[][5] = {"", "0", "1492", "60"};

constexpr NamedRow kWanRows[] = {
    {"OriginType", kNumberOrKeep, kEmpty, MIB_IPV6_ORIGIN_TYPE},
    {"linkType", kNumberOrKeep, kEmpty, MIB_IPV6_LINK_TYPE},
    // The stored values decide, not the request's: the request may have left them unchanged.
    {nullptr, kOrigin, 0, MIB_IPV6_ORIGIN_TYPE},
    {"dnsType", kDnsMode, kEmpty, MIB_IPV6_DNS_AUTO},
    {"enable_dhcpv6RapidCommit", kRapidCommit, kEmpty, MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE},
    {"dhcpMode", kDhcpMode, kEmpty, MIB_IPV6_DHCP_MODE},
    {"enable_dhcpv6pd", kNumberOrKeep, kEmpty, MIB_IPV6_DHCP_PD_ENABLE},
    {"static_ipv6", kCheckedText, kEmpty, MIB_IPV6_STATIC_ADDR},
    {"static_gw", kText, kEmpty, MIB_IPV6_STATIC_GW},
    {nullptr, kManualDns, 0, MIB_IPV6_DNS_AUTO},
    {"static_dns1", kText, kEmpty, MIB_IPV6_STATIC_DNS1},
    {"static_dns2", kText, kEmpty, MIB_IPV6_STATIC_DNS2},
};

// After "connectionType", which is stored at once. All six are read before the first is stored.
constexpr NamedRow kPppoeRows[] = {
    {"pppoeUser", kText, kEmpty, MIB_PPPOE_USER},
    {"pppoePass", kPassword, kEmpty, MIB_PPPOE_PASS},
    {"pppoeOPMode", kNumber, kZero, MIB_PPPOE_OP_MODE},
    {"pppoeMtu", kNumber, kMtu1492, MIB_PPPOE_MTU},
    {"pppoeSpecType", kNumber, kZero, MIB_PPPOE_SPEC_TYPE},
    {"pppoeRedialPeriod", kMinutes, kSixtyMinutes, MIB_PPPOE_IDLE_TIME},
};
// The rows of kPppoeRows in the order their items are stored.
constexpr uint8_t kPppoeStoreOrder[] = {0, 1, 3, 2, 5, 4};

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
int storeVariable(const PackedRow &row, const char *text) {
  int id = row.arg;
  if (row.op >= kText) {
    if (row.op == kPassword && textIs(text, kPasswordPlaceholder)) return 0;
    storeText(id, text);
    if (row.op != kCheckedText) return 0;
    // The text read back is not used; only a failed read counts.
    char back[kIPv6TextCapacity];
    memset(back, 0, sizeof back);
    if (apmib_get(id, back) != 0) return 0;
    fprintf(stderr, "get mib %d error!\n", id);
    return -1;
  }

  int32_t value = convAtoi(text);
  bool keep = false;
  switch (row.op) {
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
  }
  if (keep) return 0;
  if (storeInt(id, value) != 0 || row.op != kRapidCommit) return 0;
  puts("set MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE fail!");
  return -1;
}

void storePppoeSettings(void *vars) {
  storeInt(MIB_PPPOE_CONNECTION_TYPE, convAtoi(websGetVar(vars, "connectionType", "0")));
  // The texts stay valid until the handler returns.
  const char *texts[sizeof kPppoeStoreOrder];
  static_assert(sizeof kPppoeStoreOrder == sizeof kPppoeRows / sizeof kPppoeRows[0]);
  for (size_t i = 0; i < sizeof kPppoeStoreOrder; ++i) {
    const PackedRow &row = kPppoeTable.rows[i];
    texts[i] = websGetVar(vars, kPppoeTable.nameOf(row), kDefaults[row.width]);
  }
  for (uint8_t i : kPppoeStoreOrder) storeVariable(kPppoeTable.rows[i], texts[i]);
}

// Runs the steps of kWanRows. Returns -1 after printing the message of a stop, else 0.
int storeWanRows(void *vars) {
  for (const PackedRow &row : kWanTable.rows) {
    if (row.op != kOrigin && row.op != kManualDns) {
      const char *text = websGetVar(vars, kWanTable.nameOf(row), kDefaults[row.width]);
      if (storeVariable(row, text) != 0) return -1;
      continue;
    }
    int32_t stored = 0;
    if (apmib_get(row.arg, &stored) == 0) {
      puts(row.op == kOrigin ? "get MIB_IPV6_ORIGIN_TYPE failed" : "get MIB_IPV6_DNS_AUTO failed");
      return -1;
    }
    if (row.op == kManualDns && stored != 0) break;
    if (row.op == kOrigin && (stored == 1 || stored == 2)) {
      storeInt(MIB_IPV6_STATIC_MTU, convAtoi(websGetVar(vars, "static_mtu", "1500")));
    } else if (row.op == kOrigin && stored == 0) {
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
