// The variables of a WAN save, one row each in the order they are read, with the steps between
// them that read back from the store what decides which rows follow.
#ifndef IPV6_WRITERS_SET_IPV6_WAN_CFG_ROWS_H_
#define IPV6_WRITERS_SET_IPV6_WAN_CFG_ROWS_H_

#include <stdint.h>

#include "module/named_rows.h"
#include "platform/items.h"

namespace wan_rows {

enum Conversion : uint8_t {
  kNumber,        // atoi
  kNumberOrKeep,  // atoi; a null text stores nothing, an absent variable still stores 0
  kMinutes,       // atoi; the page gives minutes, the store keeps seconds
  kDnsMode,       // atoi, printed; an empty text stores nothing
  kRapidCommit,   // 1 when atoi gives exactly 1, else 0; a refused store stops
  kDhcpMode,      // 0 for exactly "stateless", else 1; an empty text stores nothing
  kText,          // the text, cut to its item
  kCheckedText,   // a text read back after it is stored: a failed read stops
  kPassword,      // a text; the readout's placeholder stores nothing
  // The steps between the variables, which name none.
  kOrigin,     // the stored origin type chooses the WAN MTU or the PPPoE settings
  kManualDns,  // the rows after it run only when the stored DNS mode is 0
};

// The texts a variable stands for when the request leaves it out.
constexpr char kDefaults[][5] = {"", "0", "1492", "60"};

constexpr bool sameText(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

struct Row {
  const char *variable;  // null for a step
  Conversion conversion;
  const char *defaultText;  // one of kDefaults; null for a step
  uint16_t item;

  struct Packed {
    uint16_t name;
    uint16_t item;
    Conversion conversion;
    uint8_t defaultText;  // index into kDefaults
  };
  constexpr const char *nameText() const { return variable; }
  constexpr Packed pack(uint16_t name) const {
    uint8_t index = 0;
    if (defaultText != nullptr) {
      while (index < sizeof kDefaults / sizeof kDefaults[0] &&
             !sameText(kDefaults[index], defaultText))
        ++index;
      if (index == sizeof kDefaults / sizeof kDefaults[0]) rowDoesNotFitItsPackedForm();
    }
    return {name, item, conversion, index};
  }
};
static_assert(sizeof(Row::Packed) == 6);

constexpr Row kWanRows[] = {
    {.variable = "OriginType",
     .conversion = kNumberOrKeep,
     .defaultText = "",
     .item = MIB_IPV6_ORIGIN_TYPE},
    {.variable = "linkType",
     .conversion = kNumberOrKeep,
     .defaultText = "",
     .item = MIB_IPV6_LINK_TYPE},
    // The stored values decide, not the request's: the request may have left them unchanged.
    {.variable = nullptr,
     .conversion = kOrigin,
     .defaultText = nullptr,
     .item = MIB_IPV6_ORIGIN_TYPE},
    {.variable = "dnsType", .conversion = kDnsMode, .defaultText = "", .item = MIB_IPV6_DNS_AUTO},
    {.variable = "enable_dhcpv6RapidCommit",
     .conversion = kRapidCommit,
     .defaultText = "",
     .item = MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE},
    {.variable = "dhcpMode",
     .conversion = kDhcpMode,
     .defaultText = "",
     .item = MIB_IPV6_DHCP_MODE},
    {.variable = "enable_dhcpv6pd",
     .conversion = kNumberOrKeep,
     .defaultText = "",
     .item = MIB_IPV6_DHCP_PD_ENABLE},
    {.variable = "static_ipv6",
     .conversion = kCheckedText,
     .defaultText = "",
     .item = MIB_IPV6_STATIC_ADDR},
    {.variable = "static_gw", .conversion = kText, .defaultText = "", .item = MIB_IPV6_STATIC_GW},
    {.variable = nullptr,
     .conversion = kManualDns,
     .defaultText = nullptr,
     .item = MIB_IPV6_DNS_AUTO},
    {.variable = "static_dns1",
     .conversion = kText,
     .defaultText = "",
     .item = MIB_IPV6_STATIC_DNS1},
    {.variable = "static_dns2",
     .conversion = kText,
     .defaultText = "",
     .item = MIB_IPV6_STATIC_DNS2},
};

// After "connectionType", which is stored at once. All six are read before the first is stored.
constexpr Row kPppoeRows[] = {
    {.variable = "pppoeUser", .conversion = kText, .defaultText = "", .item = MIB_PPPOE_USER},
    {.variable = "pppoePass", .conversion = kPassword, .defaultText = "", .item = MIB_PPPOE_PASS},
    {.variable = "pppoeOPMode",
     .conversion = kNumber,
     .defaultText = "0",
     .item = MIB_PPPOE_OP_MODE},
    {.variable = "pppoeMtu", .conversion = kNumber, .defaultText = "1492", .item = MIB_PPPOE_MTU},
    {.variable = "pppoeSpecType",
     .conversion = kNumber,
     .defaultText = "0",
     .item = MIB_PPPOE_SPEC_TYPE},
    {.variable = "pppoeRedialPeriod",
     .conversion = kMinutes,
     .defaultText = "60",
     .item = MIB_PPPOE_IDLE_TIME},
};
// The rows of kPppoeRows in the order their items are stored.
constexpr uint8_t kPppoeStoreOrder[] = {0, 1, 3, 2, 5, 4};
static_assert(sizeof kPppoeStoreOrder == sizeof kPppoeRows / sizeof kPppoeRows[0]);

}  // namespace wan_rows

#endif  // IPV6_WRITERS_SET_IPV6_WAN_CFG_ROWS_H_
