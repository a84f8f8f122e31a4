// In-memory configuration store of the test platform.
#include <string.h>

#include <algorithm>

#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace tp {
namespace {

struct Store {
  std::map<int, std::vector<uint8_t>> values;
  std::set<int> failGets;
  std::set<int> failSets;
  std::vector<StoreOp> ops;
};

Store &store() {
  static Store s;
  return s;
}

}  // namespace

const std::vector<ItemInfo> &catalogue() {
  static const std::vector<ItemInfo> items = {
      {MIB_PPPOE_CONNECTION_TYPE, "MIB_PPPOE_CONNECTION_TYPE", Kind::kInt, 4},
      {MIB_PPPOE_USER, "MIB_PPPOE_USER", Kind::kText, kPppoeTextCapacity},
      {MIB_PPPOE_PASS, "MIB_PPPOE_PASS", Kind::kText, kPppoeTextCapacity},
      {MIB_PPPOE_IDLE_TIME, "MIB_PPPOE_IDLE_TIME", Kind::kInt, 4},
      {MIB_PPPOE_OP_MODE, "MIB_PPPOE_OP_MODE", Kind::kInt, 4},
      {MIB_PPPOE_MTU, "MIB_PPPOE_MTU", Kind::kInt, 4},
      {MIB_OPERATION_MODE, "MIB_OPERATION_MODE", Kind::kInt, 4},
      {MIB_IPV6_RADVD_CFG, "MIB_IPV6_RADVD_CFG", Kind::kRecord, sizeof(RadvdCfgRecord)},
      {MIB_IPV6_DNSV6_CFG, "MIB_IPV6_DNSV6_CFG", Kind::kRecord, sizeof(DnsV6CfgRecord)},
      {MIB_IPV6_DHCP6S_CFG, "MIB_IPV6_DHCP6S_CFG", Kind::kRecord, sizeof(Dhcp6sCfgRecord)},
      {MIB_IPV6_TUNNEL6_CFG, "MIB_IPV6_TUNNEL6_CFG", Kind::kRecord, sizeof(Tunnel6CfgRecord)},
      {MIB_IPV6_LAN_ADDR, "MIB_IPV6_LAN_ADDR", Kind::kRecord, sizeof(Ipv6AddrRecord)},
      {MIB_IPV6_LAN_PREFIX, "MIB_IPV6_LAN_PREFIX", Kind::kRecord, sizeof(Ipv6AddrRecord)},
      {MIB_IPV6_WAN_DNS_ADDR, "MIB_IPV6_WAN_DNS_ADDR", Kind::kRecord, sizeof(Ipv6AddrRecord)},
      {MIB_IPV6_ORIGIN_TYPE, "MIB_IPV6_ORIGIN_TYPE", Kind::kInt, 4},
      {MIB_IPV6_LINK_TYPE, "MIB_IPV6_LINK_TYPE", Kind::kInt, 4},
      {MIB_IPV6_WAN_ENABLE, "MIB_IPV6_WAN_ENABLE", Kind::kInt, 4},
      {MIB_IPV6_DNS_AUTO, "MIB_IPV6_DNS_AUTO", Kind::kInt, 4},
      {MIB_MLD_PROXY_DISABLED, "MIB_MLD_PROXY_DISABLED", Kind::kInt, 4},
      {MIB_IPV6_DHCP_MODE, "MIB_IPV6_DHCP_MODE", Kind::kInt, 4},
      {MIB_IPV6_DHCP_PD_ENABLE, "MIB_IPV6_DHCP_PD_ENABLE", Kind::kInt, 4},
      {MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE, "MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE", Kind::kInt, 4},
      {MIB_IPV6_STATIC_ADDR, "MIB_IPV6_STATIC_ADDR", Kind::kText, kIpv6TextCapacity},
      {MIB_IPV6_STATIC_GW, "MIB_IPV6_STATIC_GW", Kind::kText, kIpv6TextCapacity},
      {MIB_IPV6_STATIC_DNS1, "MIB_IPV6_STATIC_DNS1", Kind::kText, kIpv6TextCapacity},
      {MIB_IPV6_STATIC_DNS2, "MIB_IPV6_STATIC_DNS2", Kind::kText, kIpv6TextCapacity},
      {MIB_IPV6_AUTO_DNS1, "MIB_IPV6_AUTO_DNS1", Kind::kText, kIpv6TextCapacity},
      {MIB_IPV6_PREFIX_TYPE, "MIB_IPV6_PREFIX_TYPE", Kind::kInt, 4},
      {MIB_IPV6_STATIC_MTU, "MIB_IPV6_STATIC_MTU", Kind::kInt, 4},
      {MIB_IPV6_AUTO_DNS2, "MIB_IPV6_AUTO_DNS2", Kind::kText, kIpv6TextCapacity},
      {MIB_PPPOE_SPEC_TYPE, "MIB_PPPOE_SPEC_TYPE", Kind::kInt, 4},
  };
  return items;
}

const ItemInfo *itemInfo(int id) {
  for (const ItemInfo &item : catalogue()) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

void storeReset() {
  Store &s = store();
  s.values.clear();
  for (const ItemInfo &item : catalogue()) s.values[item.id] = std::vector<uint8_t>(item.size, 0);
  s.failGets.clear();
  s.failSets.clear();
  s.ops.clear();
}

void setBytes(int id, const std::vector<uint8_t> &bytes) {
  const ItemInfo *item = itemInfo(id);
  ASSERT_NE(item, nullptr) << "unknown item " << id;
  std::vector<uint8_t> value(item->size, 0);
  memcpy(value.data(), bytes.data(), std::min(bytes.size(), item->size));
  store().values[id] = value;
}

std::vector<uint8_t> getBytes(int id) { return store().values[id]; }

void setInt(int id, int32_t value) {
  std::vector<uint8_t> bytes(4);
  memcpy(bytes.data(), &value, 4);
  setBytes(id, bytes);
}

int32_t getInt(int id) {
  int32_t value = 0;
  std::vector<uint8_t> bytes = getBytes(id);
  memcpy(&value, bytes.data(), std::min<size_t>(4, bytes.size()));
  return value;
}

void setText(int id, const std::string &text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  setBytes(id, bytes);
}

std::string getText(int id) {
  std::vector<uint8_t> bytes = getBytes(id);
  return std::string(reinterpret_cast<const char *>(bytes.data()),
                     strnlen(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

void failGet(int id) { store().failGets.insert(id); }
void failSet(int id) { store().failSets.insert(id); }

const std::vector<StoreOp> &storeOps() { return store().ops; }

std::vector<int> writtenIds() {
  std::vector<int> ids;
  for (const StoreOp &op : store().ops) {
    if (op.isSet && op.ok) ids.push_back(op.id);
  }
  return ids;
}

}  // namespace tp

extern "C" int apmib_get(int id, void *buf) {
  tp::Store &s = tp::store();
  const tp::ItemInfo *item = tp::itemInfo(id);
  if (item == nullptr || s.failGets.count(id) != 0) {
    s.ops.push_back({false, id, {}, false});
    return 0;
  }
  const std::vector<uint8_t> &value = s.values[id];
  if (item->kind == tp::Kind::kText) {
    size_t len = strnlen(reinterpret_cast<const char *>(value.data()), value.size());
    memcpy(buf, value.data(), len);
    static_cast<char *>(buf)[len] = '\0';
  } else {
    memcpy(buf, value.data(), value.size());
  }
  s.ops.push_back({false, id, value, true});
  return 1;
}

extern "C" int apmib_set(int id, void *buf) {
  tp::Store &s = tp::store();
  const tp::ItemInfo *item = tp::itemInfo(id);
  std::vector<uint8_t> bytes;
  if (item != nullptr) {
    if (item->kind == tp::Kind::kText) {
      const char *text = static_cast<const char *>(buf);
      size_t len = strlen(text);
      bytes.assign(text, text + len);
      bytes.push_back(0);
      if (len + 1 > item->size) {
        s.ops.push_back({true, id, bytes, false});
        return 0;
      }
    } else {
      const uint8_t *p = static_cast<const uint8_t *>(buf);
      bytes.assign(p, p + item->size);
    }
  }
  if (item == nullptr || s.failSets.count(id) != 0) {
    s.ops.push_back({true, id, bytes, false});
    return 0;
  }
  std::vector<uint8_t> value(item->size, 0);
  memcpy(value.data(), bytes.data(), std::min(bytes.size(), item->size));
  s.values[id] = value;
  s.ops.push_back({true, id, bytes, true});
  return 1;
}
