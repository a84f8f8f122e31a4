#include "bench/bench_platform.h"

#include <string.h>

#include "platform/item_catalogue.h"
#include "platform/items.h"
#include "platform/platform.h"

namespace bench {
namespace {

constexpr size_t kReplySize = 8192;

struct Slot {
  int id;
  size_t size;
  bool text;
  unsigned char bytes[kMaxMibValueSize];
};

// Every item the module reads or writes, laid out by resetStore; a router's store is a flat
// table too.
Slot slots[kMibCatalogueSize];

char reply[kReplySize];
size_t replies = 0;

Slot *findSlot(int id) {
  for (Slot &slot : slots) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

void putInt(int id, int value) {
  memcpy(findSlot(id)->bytes, &value, sizeof value);
}

void putText(int id, const char *text) {
  Slot *slot = findSlot(id);
  memset(slot->bytes, 0, slot->size);
  strncpy(reinterpret_cast<char *>(slot->bytes), text, slot->size - 1);
}

template <class Record>
void putRecord(int id, const Record &record) {
  memcpy(findSlot(id)->bytes, &record, sizeof record);
}

Ipv6AddrRecord addrRecord(int prefixLen, uint16_t g0, uint16_t g1, uint16_t g7) {
  Ipv6AddrRecord record;
  memset(&record, 0, sizeof record);
  record.prefixLen = prefixLen;
  uint16_t groups[8] = {g0, g1, 0, 0, 0, 0, 0, g7};
  memcpy(record.addr, groups, sizeof groups);
  return record;
}

void remember(const char *text) {
  size_t n = strnlen(text, sizeof reply - 1);
  memcpy(reply, text, n);
  reply[n] = '\0';
  ++replies;
}

}  // namespace

void resetStore() {
  for (size_t i = 0; i < kMibCatalogueSize; ++i) {
    slots[i].id = kMibCatalogue[i].id;
    slots[i].size = kMibCatalogue[i].size;
    slots[i].text = kMibCatalogue[i].kind == MibKind::kText;
    memset(slots[i].bytes, 0, sizeof slots[i].bytes);
  }
  putInt(MIB_OPERATION_MODE, 0);
  putInt(MIB_IPV6_WAN_ENABLE, 1);
  putInt(MIB_IPV6_ORIGIN_TYPE, 0);
  putInt(MIB_IPV6_LINK_TYPE, 0);
  putInt(MIB_IPV6_DNS_AUTO, 1);
  putInt(MIB_IPV6_DHCP_MODE, 1);
  putInt(MIB_IPV6_STATIC_MTU, 1500);
  putInt(MIB_PPPOE_MTU, 1492);
  putText(MIB_IPV6_STATIC_ADDR, "2001:db8:1::5");
  putText(MIB_IPV6_STATIC_GW, "fe80::99");
  putText(MIB_IPV6_STATIC_DNS1, "2001:db8::53");
  putText(MIB_IPV6_STATIC_DNS2, "2001:db8::54");
  putText(MIB_IPV6_AUTO_DNS1, "2001:db8::53");
  putText(MIB_IPV6_AUTO_DNS2, "2001:db8::54");
  putText(MIB_PPPOE_USER, "user@isp");
  putText(MIB_PPPOE_PASS, "secret");
  putRecord(MIB_IPV6_LAN_ADDR, addrRecord(64, 0x2001, 0xdb8, 1));
  putRecord(MIB_IPV6_LAN_PREFIX, addrRecord(64, 0x2001, 0xdb8, 0));
  putRecord(MIB_IPV6_WAN_DNS_ADDR, addrRecord(128, 0x2001, 0xdb8, 0x53));

  RadvdCfgRecord radvd;
  memset(&radvd, 0, sizeof radvd);
  radvd.enabled = 1;
  strcpy(radvd.interfaceName, "br0");
  radvd.MaxRtrAdvInterval = 600;
  radvd.MinRtrAdvInterval = 198;
  radvd.AdvLinkMTU = 1500;
  radvd.AdvCurHopLimit = 64;
  radvd.AdvDefaultLifetime = 1800;
  strcpy(radvd.AdvDefaultPreference, "medium");
  RadvdPrefixEntry entry;
  memset(&entry, 0, sizeof entry);
  strcpy(entry.Prefix, "2001:db8:2::");
  entry.enabled = 1;
  entry.AdvValidLifetime = 2592000;
  entry.AdvPreferredLifetime = 604800;
  radvd.prefix[0] = entry;
  putRecord(MIB_IPV6_RADVD_CFG, radvd);

  Dhcp6sCfgRecord dhcp6s;
  memset(&dhcp6s, 0, sizeof dhcp6s);
  dhcp6s.enabled = 1;
  strcpy(dhcp6s.dnsaddr, "2001:db8:2::1");
  strcpy(dhcp6s.addrPoolStart, "2001:db8:2::100");
  strcpy(dhcp6s.addrPoolEnd, "2001:db8:2::200");
  strcpy(dhcp6s.interfaceName, "br0");
  putRecord(MIB_IPV6_DHCP6S_CFG, dhcp6s);
}

void setOperationMode(int mode) {
  putInt(MIB_OPERATION_MODE, mode);
}

const char *lastReply() {
  return reply;
}
size_t replyCount() {
  return replies;
}

}  // namespace bench

extern "C" {

int qumo_hook_register(const char *, HandlerFn) {
  return 0;
}

const char *websGetVar(void *, const char *, const char *dflt) {
  return dflt;
}

int websSetCfgResponse(void *, void *, const char *wait, const char *) {
  bench::remember(wait);
  return 0;
}

int websGetCfgResponse(void *, void *, const char *json) {
  bench::remember(json);
  return 0;
}

int run_init_script(const char *) {
  return 0;
}

int getInAddr(const char *, int, void *buf) {
  const unsigned char mac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  memcpy(static_cast<unsigned char *>(buf) + 2, mac, sizeof mac);
  return 1;
}

const char *getLanMac(void) {
  return "00:11:22:aa:bb:cb";
}
const char *getWanMac(void) {
  return "00:11:22:aa:bb:cc";
}

int get_wan_link_status(const char *) {
  return 0;
}

int apmib_get(int id, void *buf) {
  bench::Slot *slot = bench::findSlot(id);
  if (slot == nullptr) return 0;
  // A text is handed over up to its terminator, as the store does.
  size_t n =
      slot->text ? strnlen(reinterpret_cast<char *>(slot->bytes), slot->size) + 1 : slot->size;
  memcpy(buf, slot->bytes, n);
  return 1;
}

int apmib_set(int id, void *buf) {
  bench::Slot *slot = bench::findSlot(id);
  if (slot == nullptr) return 0;
  if (slot->text) {
    size_t n = strlen(static_cast<const char *>(buf));
    if (n >= slot->size) return 0;
    memcpy(slot->bytes, buf, n + 1);
  } else {
    memcpy(slot->bytes, buf, slot->size);
  }
  return 1;
}

int apmib_update_web(int) {
  return 1;
}

}  // extern "C"
