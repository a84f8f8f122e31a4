// The three get handlers with arbitrary resolver file, tables, store bytes and host facts.
// Input: the scenario form of fuzz_platform.h; the selector picks getIPv6Status,
// getIPv6StaInfo or getIPv6Cfg.
#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/platform/fuzz_platform.h"
#include "module/handlers.h"
#include "platform/item_catalogue.h"
#include "platform/items.h"
#include "platform/paths.h"
#include "platform/record_fields.h"

namespace {

// A key of a reply: its name, its JSON type, and whether every reply holds it.
struct Key {
  const char *name;
  char type;  // 'n' number, 's' string
  // When false, checkKeys may step over the key if the reply lacks it.
  bool always;
};

// Listed in the order the reply must hold them, because checkKeys walks the list and the reply
// side by side.
constexpr Key kStatusKeys[] = {
    {"wanEnabled", 'n', true},        {"lanMac", 's', true},
    {"ipv6wanmac", 's', true},        {"ipv6LinkType", 's', true},
    {"ipv6Origin", 's', false},       {"gw_addr6", 's', false},
    {"wan_addr6_global", 's', false}, {"wan_addr6_global_prefix", 'n', false},
    {"wan_addr6_ll", 's', false},     {"wan_addr6_ll_prefix", 'n', false},
    {"lan_addr6_global", 's', false}, {"lan_addr6_global_prefix", 'n', false},
    {"lan_addr6_ll", 's', false},     {"lan_addr6_ll_prefix", 'n', false},
    {"wan-dns-ipv6", 's', true},
};

// Shares many names with kStatusKeys, but the order and the set of required keys differ, so the
// two lists cannot be merged.
constexpr Key kStaInfoKeys[] = {
    {"wanEnabled", 'n', true},
    {"ipv6_ConnStatus", 's', true},
    {"ipv6Origin", 's', false},
    {"auto-dns", 'n', true},
    {"ipv6StaWanAddr", 's', true},
    {"ipv6StaWanGwAddr", 's', true},
    {"ipv6StaWanDnsAddr1", 's', true},
    {"ipv6StaWanDnsAddr2", 's', true},
    {"gw_addr6", 's', false},
    {"wan_addr6_global", 's', false},
    {"wan_addr6_global_prefix", 'n', false},
    {"wan_addr6_ll", 's', false},
    {"wan_addr6_ll_prefix", 'n', false},
    {"lan_addr6_global", 's', false},
    {"lan_addr6_global_prefix", 'n', false},
    {"lan_addr6_ll", 's', false},
    {"lan_addr6_ll_prefix", 'n', false},
    {"wan-dns-ipv6", 's', true},
    {"wan-dns2-ipv6", 's', true},
};

// Every key but wan_addr6_global is required in this reply.
constexpr Key kCfgKeys[] = {
    {"Enabled", 'n', true},
    {"static_mtu", 'n', true},
    {"WanIPv6Type", 'n', true},
    {"tunnelEnable", 'n', true},
    {"DhcpDuid", 's', true},
    {"dhcpMode", 'n', true},
    {"ipv6DnsAuto", 'n', true},
    {"ipv6LinkType", 's', true},
    {"enable_dhcpv6pd", 'n', true},
    {"enable_dhcpv6RapidCommit", 'n', true},
    {"mldproxyDisabled", 'n', true},
    {"IPv6Address", 's', true},
    {"IPv6Gateway", 's', true},
    {"IPv6DNS1", 's', true},
    {"IPv6DNS2", 's', true},
    {"RDDNS", 's', true},
    {"RDDNS2", 's', true},
    {"LanIPv6Address", 's', true},
    {"IPv6LanPrefix", 'n', true},
    {"prefix_type", 'n', true},
    {"LanIPv6Type", 's', true},
    {"StartIpv6Address", 's', true},
    {"EndIpv6Address", 's', true},
    {"IPv6Dnsaddr", 's', true},
    {"interfaceNameds", 's', true},
    {"enable_dhcpv6s", 'n', true},
    {"LanIPv6Prefix", 's', true},
    {"LanIPv6PrefixLength", 'n', true},
    {"enable_radvd", 'n', true},
    {"RadvdInterFaceName", 's', true},
    {"MaxRtrAdvInterval", 'n', true},
    {"MinRtrAdvInterval", 'n', true},
    {"MinDelayBetweenRAs", 'n', true},
    {"AdvManagedFlag", 'n', true},
    {"AdvOtherConfigFlag", 'n', true},
    {"AdvLinkMTU", 'n', true},
    {"AdvReachableTime", 'n', true},
    {"AdvRetransTimer", 'n', true},
    {"AdvCurHopLimit", 'n', true},
    {"AdvDefaultLifetime", 'n', true},
    {"AdvDefaultPreference", 's', true},
    {"AdvsourceLLAddress", 'n', true},
    {"UnicastOnly", 'n', true},
    {"Enabled_0", 'n', true},
    {"Prefix1", 's', true},
    {"AdvOnLinkFlag_0", 'n', true},
    {"AdvAutonomousFlag_0", 'n', true},
    {"AdvValidLifetime_0", 'n', true},
    {"AdvPreferredLifetime_0", 'n', true},
    {"AdvRouterAddr_0", 'n', true},
    {"if6to4_0", 's', true},
    {"Enabled_1", 'n', true},
    {"Prefix2", 's', true},
    {"AdvOnLinkFlag_1", 'n', true},
    {"AdvAutonomousFlag_1", 'n', true},
    {"AdvValidLifetime_1", 'n', true},
    {"AdvPreferredLifetime_1", 'n', true},
    {"AdvRouterAddr_1", 'n', true},
    {"if6to4_1", 's', true},
    {"wan_addr6_global", 's', false},
    {"pppoe_user", 's', true},
    {"pppoe_pass", 's', true},
    {"pppoe_mtu", 'n', true},
    {"pppoe_connection_type", 'n', true},
    {"pppoe_op_mode", 'n', true},
    {"pppoe_spec_type", 'n', true},
    {"pppoe_idle_time", 'n', true},
    {"enable_dnsv6", 'n', true},
    {"routername", 's', true},
};

// Ties a handler to the key list its reply is held against.
struct Handler {
  const char *name;
  HandlerFn fn;
  const Key *keys;
  size_t keyCount;
};

// The selector modulo 3 picks the entry, so the order is part of the input format and saved inputs
// depend on it.
const Handler kHandlers[] = {
    {"getIPv6Status", getIPv6Status, kStatusKeys, sizeof kStatusKeys / sizeof kStatusKeys[0]},
    {"getIPv6StaInfo", getIPv6StaInfo, kStaInfoKeys, sizeof kStaInfoKeys / sizeof kStaInfoKeys[0]},
    {"getIPv6Cfg", getIPv6Cfg, kCfgKeys, sizeof kCfgKeys / sizeof kCfgKeys[0]},
};

// Keys whose presence goes together: an address and its prefix length.
bool prefixKeyOf(const char *key, std::string *prefixKey) {
  // Names are matched whole, so "wan_addr6_ll" leads to "wan_addr6_ll_prefix", while that longer
  // name is not itself taken for an address. |prefixKey| is written only when the result is true.
  static const char *const kAddressKeys[] = {"wan_addr6_global", "wan_addr6_ll", "lan_addr6_global",
                                             "lan_addr6_ll"};
  for (const char *address : kAddressKeys) {
    if (strcmp(key, address) == 0) {
      *prefixKey = std::string(address) + "_prefix";
      return true;
    }
  }
  return false;
}

const cJSON *member(const cJSON *object, const char *key) {
  // The plain cJSON_GetObjectItem ignores case, which would let a misspelt key pass. The node
  // returned still belongs to |object| and is gone after cJSON_Delete.
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

// The present keys are a subsequence of the handler's list, each of its type, every key that is
// always there is there, and an address comes with its prefix length.
void checkKeys(const Handler &handler, const cJSON *object, const std::string &json) {
  // The first list position not yet matched. In kStatusKeys, after ipv6LinkType at 3 it is 4; if
  // the next child is wan-dns-ipv6, the optional entries 4 to 13 are stepped over, the match is at
  // 14, and |next| becomes 15, the length of the list.
  size_t next = 0;
  for (const cJSON *child = object->child; child != nullptr; child = child->next) {
    FZ_CHECK(child->string != nullptr, json);
    size_t at = next;
    while (at < handler.keyCount && strcmp(handler.keys[at].name, child->string) != 0) {
      // An entry stepped over can no longer be matched by a later child, so a required one fails
      // here, whether it is absent or merely late.
      FZ_CHECK(!handler.keys[at].always,
               std::string(handler.name) + " lacks " + handler.keys[at].name + ":\n" + json);
      ++at;
    }
    // Running off the list means the key is unknown, out of place or repeated; a repeat fails
    // because |next| has already moved past its entry.
    FZ_CHECK(at < handler.keyCount,
             std::string(handler.name) + ": " + child->string + " out of order:\n" + json);
    const Key &key = handler.keys[at];
    FZ_CHECK(key.type == 'n' ? cJSON_IsNumber(child) : cJSON_IsString(child),
             std::string(key.name) + " has the wrong type:\n" + json);
    next = at + 1;
  }
  // The loop above ends with the last child, so required keys that should follow it are looked for
  // here. An empty object also fails here.
  for (size_t at = next; at < handler.keyCount; ++at) {
    FZ_CHECK(!handler.keys[at].always,
             std::string(handler.name) + " lacks " + handler.keys[at].name + ":\n" + json);
  }
  // This reply's list has wan_addr6_global but no key for its prefix length, so the pairing below
  // does not apply to it.
  if (handler.fn == getIPv6Cfg) return;
  for (const cJSON *child = object->child; child != nullptr; child = child->next) {
    std::string prefixKey;
    if (prefixKeyOf(child->string, &prefixKey)) {
      FZ_CHECK(member(object, prefixKey.c_str()) != nullptr, prefixKey + " missing:\n" + json);
    }
  }
}

void checkText(const cJSON *object, const char *key, const std::string &expected,
               const std::string &json) {
  const cJSON *value = member(object, key);
  // valuestring ends at its first NUL, so |expected| must not contain one; fieldText and
  // storedText cut their results there too.
  FZ_CHECK(value != nullptr && cJSON_IsString(value) && value->valuestring == expected,
           std::string(key) + " should be \"" + fz::escaped(expected) + "\":\n" + json);
}

void checkNumber(const cJSON *object, const char *key, double expected, const std::string &json) {
  const cJSON *value = member(object, key);
  // Comparing for equality is exact here: the value expected comes from a 32-bit integer, and a
  // double holds each of those without rounding.
  FZ_CHECK(value != nullptr && cJSON_IsNumber(value) && value->valuedouble == expected,
           std::string(key) + " should be " + std::to_string(expected) + ":\n" + json);
}

// |id| must be a catalogue id. With no failure asked for, failGetIndex is -1, which matches no
// item in the catalogue.
bool getFails(int id, const fz::Scenario &scenario) {
  return mibIndex(id) == scenario.failGetIndex;
}

// What the handler reads for an integer item: a failed read gives 0.
int32_t readInt(int id, const fz::Scenario &scenario) {
  return getFails(id, scenario) ? 0 : fake::storedInt(id);
}

// A record text field as a reply reports it: up to its NUL, or whole when it has none.
std::string fieldText(int id, const char *name, const fz::Scenario &scenario) {
  size_t offset = 0;
  // |id| must be an item with a layout, since the pointer is followed without a test. |name| may
  // lead into a nested entry, as in prefix[0].Prefix.
  const RecordField *field = findRecordField(*findMibItem(id)->layout, name, &offset);
  // Tested before the failed-read case, so a wrong name in the table below shows up whatever the
  // input makes fail.
  FZ_CHECK(field != nullptr, name);
  if (getFails(id, scenario)) return "";
  const char *text = reinterpret_cast<const char *>(fz::stored(id) + offset);
  return std::string(text, strnlen(text, field->width));
}

std::string storedText(int id, const fz::Scenario &scenario) {
  if (getFails(id, scenario)) return "";
  // Meant for text items, which the store keeps terminated; record fields may lack a NUL and go
  // through fieldText.
  return reinterpret_cast<const char *>(fz::stored(id));
}

// getIPv6Status refuses the reply exactly when the DNS comes from a resolver file whose first
// line is there and does not begin with the keyword.
bool resolverRejected(const fz::Scenario &scenario) {
  // With any other value, including the 0 of a failed read, the resolver file cannot cause a
  // refusal.
  if (readInt(MIB_IPV6_DNS_AUTO, scenario) != 1) return false;
  std::string content;
  // A missing or empty file has no first line to reject, so a reply is still expected.
  if (!fz::readRootFile(kResolvConfPath, &content) || content.empty()) return false;
  size_t end = content.find('\n');
  // Keeps the first line with its newline, up to 255 bytes, which is as much as fgets puts into a
  // buffer of 256. If the first newline is at position 20, 21 bytes are kept.
  std::string line =
      content.substr(0, end == std::string::npos ? 255 : std::min<size_t>(end + 1, 255));
  // Only the first ten characters count, so "nameserverX" is accepted. A leading space or a NUL
  // within those ten makes the line rejected.
  return strncmp(line.c_str(), "nameserver", 10) != 0;
}

void checkValues(const Handler &handler, const cJSON *object, const fz::Scenario &scenario,
                 const std::string &json) {
  // The same item is reported under a different key by getIPv6Cfg.
  const char *enableKey = handler.fn == getIPv6Cfg ? "Enabled" : "wanEnabled";
  checkNumber(object, enableKey, readInt(MIB_IPV6_WAN_ENABLE, scenario), json);
  if (handler.fn == getIPv6Status) {
    checkText(object, "lanMac", fake::host().lanMac, json);
    checkText(object, "ipv6wanmac", fake::host().wanMac, json);
    // Used below without a null test because checkKeys has already found this key present and a
    // string; checkValues must therefore run after it.
    const cJSON *dns = member(object, "wan-dns-ipv6");
    // Whatever the resolver file or the record holds, the value is an address's 32 lowercase
    // digits or nothing.
    size_t length = strlen(dns->valuestring);
    // strspn counts the leading characters that are in the set, so 32 means that the whole text is
    // lowercase hex digits.
    FZ_CHECK(length == 0 || (length == 32 && strspn(dns->valuestring, "0123456789abcdef") == 32),
             json);
    return;
  }
  if (handler.fn == getIPv6StaInfo) {
    // loadScenario turned the same flag into the host's link status, so the text has to follow the
    // input's second flag bit.
    checkText(object, "ipv6_ConnStatus", scenario.linkDown ? "disconnected" : "connected", json);
    checkText(object, "ipv6StaWanAddr", storedText(MIB_IPV6_STATIC_ADDR, scenario), json);
    checkText(object, "ipv6StaWanDnsAddr2", storedText(MIB_IPV6_STATIC_DNS2, scenario), json);
    return;
  }
  // Every record text is reported within its field, whatever bytes the store holds.
  static const struct {
    const char *key;
    int id;
    // The path findRecordField takes. The reply counts prefixes from 1 and the record from 0, so
    // Prefix2 is held against prefix[1].Prefix.
    const char *field;
  } kFields[] = {
      {"StartIpv6Address", MIB_IPV6_DHCP6S_CFG, "addrPoolStart"},
      {"EndIpv6Address", MIB_IPV6_DHCP6S_CFG, "addrPoolEnd"},
      {"IPv6Dnsaddr", MIB_IPV6_DHCP6S_CFG, "dnsaddr"},
      {"interfaceNameds", MIB_IPV6_DHCP6S_CFG, "interfaceName"},
      {"RadvdInterFaceName", MIB_IPV6_RADVD_CFG, "interfaceName"},
      {"AdvDefaultPreference", MIB_IPV6_RADVD_CFG, "AdvDefaultPreference"},
      {"Prefix1", MIB_IPV6_RADVD_CFG, "prefix[0].Prefix"},
      {"if6to4_0", MIB_IPV6_RADVD_CFG, "prefix[0].if6to4"},
      {"Prefix2", MIB_IPV6_RADVD_CFG, "prefix[1].Prefix"},
      {"if6to4_1", MIB_IPV6_RADVD_CFG, "prefix[1].if6to4"},
      {"routername", MIB_IPV6_DNSV6_CFG, "routerName"},
  };
  for (const auto &field : kFields) {
    checkText(object, field.key, fieldText(field.id, field.field, scenario), json);
  }
  checkText(object, "IPv6Address", storedText(MIB_IPV6_STATIC_ADDR, scenario), json);
  checkText(object, "pppoe_user", storedText(MIB_PPPOE_USER, scenario), json);
  // The password itself must not appear in the reply: it is eight asterisks whatever the length,
  // or empty when nothing is stored or the read failed.
  checkText(object, "pppoe_pass", storedText(MIB_PPPOE_PASS, scenario).empty() ? "" : "********",
            json);
  const cJSON *duid = member(object, "DhcpDuid");
  // The length is 20 whatever the input stored. The pointer can be used directly because checkKeys
  // requires DhcpDuid as a string.
  FZ_CHECK(strlen(duid->valuestring) == 20, json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fz::Scenario scenario = fz::loadScenario(data, size);
  const Handler &handler = kHandlers[scenario.selector % 3];
  // Worked out before the call, from the file and the store just as the handler will find them.
  bool rejected = handler.fn == getIPv6Status && resolverRejected(scenario);

  int result = fz::callHandler(handler.fn);
  fz::traceCall(handler.name, result);

  const fake::HostState &h = fake::host();
  // A get handler only reads, so a single shell command or fork is already a failure.
  FZ_CHECK(fz::interposed().commands.empty() && fz::interposed().forks == 0,
           std::string(handler.name) + " runs nothing");
  if (rejected) {
    // An expected refusal counts as correct only if it is complete: the result is -1 and no reply
    // of either kind was sent.
    FZ_CHECK(result == -1 && h.getReplies.empty() && h.setReplies.empty(),
             "a rejected resolver line gives -1 and no reply, got " + std::to_string(result));
    // This early return needs its own endCall, or the request and host state would stay allocated
    // after the input.
    fz::endCall();
    return 0;
  }
  FZ_CHECK(result == 0, std::string(handler.name) + " returned " + std::to_string(result));
  // Has to hold before the first reply is taken from the list below.
  FZ_CHECK(h.getReplies.size() == 1 && h.setReplies.empty(), "exactly one get reply");
  const fake::GetReply &reply = h.getReplies[0];
  FZ_CHECK(reply.conn == fz::connHandle() && reply.route == fz::routeHandle(),
           "the handles are passed back unchanged");
  // The parsed tree is owned here and freed by cJSON_Delete below; a check that fails in between
  // aborts, so no other path has to free it.
  cJSON *object = cJSON_Parse(reply.json.c_str());
  FZ_CHECK(object != nullptr && cJSON_IsObject(object),
           "the reply parses as a JSON object:\n" + reply.json);
  // This order matters: checkValues follows some members without testing them, relying on the
  // presence and types established here.
  checkKeys(handler, object, reply.json);
  checkValues(handler, object, scenario, reply.json);
  cJSON_Delete(object);
  // |reply| and |h| refer to host state that this call resets, so nothing may use them afterwards.
  fz::endCall();
  return 0;
}
