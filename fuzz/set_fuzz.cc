// Every set handler with arbitrary request variables over arbitrary stored bytes. Input: the
// scenario form of fuzz_platform.h; the selector picks the handler.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz/platform/fuzz_platform.h"
#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/paths.h"
#include "platform/items.h"

namespace {

struct Handler {
  const char *name;
  HandlerFn fn;
};

const Handler kHandlers[] = {
    {"setIPv6RadvdCfg", setIPv6RadvdCfg},
    {"setIPv6WanCfg", setIPv6WanCfg},
    {"setDhcpv6sCfg", setDhcpv6sCfg},
    {"setTunnel6", setTunnel6},
    {"setIPv6WanCfgRelease", setIPv6WanCfgRelease},
};

// The text fields of every record the writers store.
struct TextField {
  int id;
  const char *name;
  size_t offset;
  size_t width;
};

constexpr size_t kPrefix0 = offsetof(RadvdCfgRecord, prefix);
constexpr size_t kPrefix1 = kPrefix0 + sizeof(RadvdPrefixEntry);
const TextField kTextFields[] = {
    {MIB_IPV6_RADVD_CFG, "interfaceName", offsetof(RadvdCfgRecord, interfaceName), 32},
    {MIB_IPV6_RADVD_CFG, "AdvDefaultPreference", offsetof(RadvdCfgRecord, AdvDefaultPreference),
     32},
    {MIB_IPV6_RADVD_CFG, "prefix[0].Prefix", kPrefix0 + offsetof(RadvdPrefixEntry, Prefix), 64},
    {MIB_IPV6_RADVD_CFG, "prefix[0].if6to4", kPrefix0 + offsetof(RadvdPrefixEntry, if6to4), 32},
    {MIB_IPV6_RADVD_CFG, "prefix[1].Prefix", kPrefix1 + offsetof(RadvdPrefixEntry, Prefix), 64},
    {MIB_IPV6_RADVD_CFG, "prefix[1].if6to4", kPrefix1 + offsetof(RadvdPrefixEntry, if6to4), 32},
    {MIB_IPV6_DHCP6S_CFG, "dnsaddr", offsetof(Dhcp6sCfgRecord, dnsaddr), 48},
    {MIB_IPV6_DHCP6S_CFG, "addrPoolStart", offsetof(Dhcp6sCfgRecord, addrPoolStart), 48},
    {MIB_IPV6_DHCP6S_CFG, "addrPoolEnd", offsetof(Dhcp6sCfgRecord, addrPoolEnd), 48},
    {MIB_IPV6_DHCP6S_CFG, "interfaceName", offsetof(Dhcp6sCfgRecord, interfaceName), 35},
    {MIB_IPV6_DNSV6_CFG, "routerName", offsetof(DnsV6CfgRecord, routerName), 323},
};

struct Snapshot {
  uint8_t bytes[fz::kMaxItemSize];
};

// The record as the handler had it after its read: the stored bytes, or zeros when the read
// failed (buffers are cleared before every read).
void baseOf(int id, const Snapshot &before, uint8_t *base) {
  const fz::ItemState *state = fz::item(id);
  if (state->gets > 0 && state->lastGetOk) {
    memcpy(base, before.bytes, fz::kMaxItemSize);
  } else {
    memset(base, 0, fz::kMaxItemSize);
  }
}

// A text field the handler changed holds its terminator inside the field, and the bytes after
// the terminator are those it read: a bounded copy writes the text and its NUL, nothing more.
void checkRecordTexts(const std::vector<Snapshot> &before) {
  for (const TextField &field : kTextFields) {
    const fz::ItemState *state = fz::item(field.id);
    const Snapshot &old = before[fz::catalogueIndex(field.id)];
    const char *now = reinterpret_cast<const char *>(state->bytes + field.offset);
    if (memcmp(now, old.bytes + field.offset, field.width) == 0) continue;
    std::string what = std::to_string(field.id) + " " + field.name;
    FZ_CHECK(memchr(now, 0, field.width) != nullptr, what + " is not terminated inside its field");
    uint8_t base[fz::kMaxItemSize];
    baseOf(field.id, old, base);
    size_t length = strlen(now);
    FZ_CHECK(
        memcmp(now + length + 1, base + field.offset + length + 1, field.width - length - 1) == 0,
        what + ": bytes after the terminator changed");
  }
}

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "ifconfig IF del " + eight groups of four hex digits joined by colons + "/" + |tail|.
bool isRemoval(const std::string &command, const char *ifname, std::string *tail) {
  std::string head = std::string("ifconfig ") + ifname + " del ";
  if (command.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  if (command.size() < at + 40) return false;
  for (size_t i = 0; i < 39; ++i) {
    char c = command[at + i];
    if (i % 5 == 4 ? c != ':' : !isLowerHex(c)) return false;
  }
  if (command[at + 39] != '/') return false;
  *tail = command.substr(at + 40);
  return true;
}

std::string fieldText(const uint8_t *record, size_t offset, size_t width) {
  const char *field = reinterpret_cast<const char *>(record + offset);
  return std::string(field, strnlen(field, width));
}

bool isSafeFileText(const std::string &text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || strchr(";{}#\"", c) != nullptr) return false;
  }
  return true;
}

std::vector<std::string> linesOf(const std::string &content) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t end;
  while ((end = content.find('\n', start)) != std::string::npos) {
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  if (start < content.size()) lines.push_back(content.substr(start));
  return lines;
}

void checkServerFile(const std::vector<Snapshot> &before) {
  // The record in hand when the file is written: the one last handed to the store, else the one
  // read.
  uint8_t record[fz::kMaxItemSize];
  const fz::ItemState *state = fz::item(MIB_IPV6_DHCP6S_CFG);
  if (state->sets > 0) {
    memcpy(record, state->lastSetBytes, sizeof record);
  } else {
    baseOf(MIB_IPV6_DHCP6S_CFG, before[fz::catalogueIndex(MIB_IPV6_DHCP6S_CFG)], record);
  }
  std::string dns = fieldText(record, offsetof(Dhcp6sCfgRecord, dnsaddr), 48);
  std::string start = fieldText(record, offsetof(Dhcp6sCfgRecord, addrPoolStart), 48);
  std::string end = fieldText(record, offsetof(Dhcp6sCfgRecord, addrPoolEnd), 48);
  std::string ifname = fieldText(record, offsetof(Dhcp6sCfgRecord, interfaceName), 35);

  std::string content;
  bool written = fz::readRootFile(kDhcp6sConfPath, &content);
  bool safe =
      isSafeFileText(dns) && isSafeFileText(start) && isSafeFileText(end) && isSafeFileText(ifname);
  if (!safe) {
    FZ_CHECK(!written,
             "a record text that could add a directive was written:\n" + fz::escaped(content));
    return;
  }
  FZ_CHECK(written, "the server file is written");

  // Thirteen lines, each ending in a newline, the fixed ones exactly as they are.
  std::string shown = fz::escaped(content);
  FZ_CHECK(!content.empty() && content.back() == '\n', shown);
  std::vector<std::string> lines = linesOf(content);
  FZ_CHECK(lines.size() == 13, std::to_string(lines.size()) + " lines:\n" + shown);
  const char *const fixed[13] = {"#Dns",
                                 nullptr,
                                 "",
                                 "#Interface",
                                 nullptr,
                                 "\taddress-pool pool1 3600;",
                                 "};",
                                 "",
                                 "#Addrs Pool",
                                 "pool pool1 {",
                                 nullptr,
                                 "};",
                                 ""};
  for (int i = 0; i < 13; ++i) {
    if (fixed[i] != nullptr) {
      FZ_CHECK(lines[i] == fixed[i], "line " + std::to_string(i + 1) + ":\n" + shown);
    }
  }
  FZ_CHECK(lines[1] == "option domain-name-servers " + dns + ";", shown);
  FZ_CHECK(lines[4] == "interface " + ifname + " {", shown);
  FZ_CHECK(lines[10] == "\trange " + start + " to " + end + " ;", shown);
  FZ_CHECK(content.size() == 132 + dns.size() + ifname.size() + start.size() + end.size(), shown);
}

std::string expectedLanRemoval(const std::vector<Snapshot> &before) {
  uint8_t record[fz::kMaxItemSize];
  baseOf(MIB_IPV6_LAN_ADDR, before[fz::catalogueIndex(MIB_IPV6_LAN_ADDR)], record);
  Ipv6AddrRecord lan;
  memcpy(&lan, record, sizeof lan);
  char command[256];
  snprintf(command, sizeof command,
           "ifconfig br0 del %04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x/%d 2> /dev/null", lan.addr[0],
           lan.addr[1], lan.addr[2], lan.addr[3], lan.addr[4], lan.addr[5], lan.addr[6],
           lan.addr[7], lan.prefixLen);
  return command;
}

void addRemoval(const IfInet6Entry *entry, void *context) {
  char addr[kIPv6TextSize];
  formatIPv6Colon(entry->addrBytes, addr);
  static_cast<std::set<std::string> *>(context)->insert(std::string("ifconfig eth1 del ") + addr +
                                                        "/64");
}

// The reply, the apply sequence and the commands each handler owes.
void checkEffects(const Handler &handler, int result, const fz::Scenario &scenario,
                  const std::vector<Snapshot> &before) {
  const fz::HostState &h = fz::host();
  std::string name = handler.name;
  for (const std::string &event : h.events) {
    FZ_CHECK(event != "commit", name + " committed in its own process");
  }
  for (const fz::Reply &reply : h.replies) {
    FZ_CHECK(!reply.isGet, name + " sent a get reply");
    FZ_CHECK(reply.conn == fz::connHandle() && reply.route == fz::routeHandle(),
             "the handles are passed back unchanged");
    FZ_CHECK(reply.reserv == "reserv", reply.reserv);
  }
  FZ_CHECK(h.replies.size() <= 1, name + " replied twice");

  bool applies =
      handler.fn == setIPv6WanCfg || handler.fn == setDhcpv6sCfg || handler.fn == setTunnel6;
  if (!applies || h.replies.empty()) {
    FZ_CHECK(h.forks == 0, name + " forked without an apply sequence");
    for (const std::string &event : h.events) FZ_CHECK(event != "init all", name + " ran init");
  } else {
    // The apply sequence: one fork, the init script, then the reply as the last event.
    FZ_CHECK(h.forks == 1, name + " forked " + std::to_string(h.forks) + " times");
    FZ_CHECK(h.events.size() >= 2 && h.events[h.events.size() - 2] == "init all" &&
                 h.events.back() == "setReply",
             name + ": the reply follows the init script");
  }

  if (handler.fn == setIPv6RadvdCfg) {
    FZ_CHECK(result == 0 && h.replies.empty() && h.commands.empty(), name);
  } else if (handler.fn == setIPv6WanCfg) {
    if (result == -1) {
      FZ_CHECK(h.replies.empty(), "a stop sends no reply");
    } else {
      FZ_CHECK(h.replies.size() == 1 && h.replies[0].wait == "45", name);
      FZ_CHECK(result == scenario.setReplyResult, "the reply's result is passed on");
    }
    FZ_CHECK(h.commands.empty(), name + " runs no command");
  } else if (handler.fn == setDhcpv6sCfg) {
    FZ_CHECK(h.commands.size() <= 1, name + " runs one removal at most");
    if (!h.commands.empty()) {
      FZ_CHECK(h.commands[0] == expectedLanRemoval(before),
               "removal of the stored address: " + h.commands[0]);
    }
    if (result != 0) {
      std::string content;
      FZ_CHECK(h.replies.empty() && !fz::readRootFile(kDhcp6sConfPath, &content),
               "a refused request leaves no reply and no file");
    } else {
      FZ_CHECK(h.replies.size() == 1 && h.replies[0].wait == "30", name);
      FZ_CHECK(h.commands.size() == 1, "the stored address is removed");
      checkServerFile(before);
    }
  } else if (handler.fn == setTunnel6) {
    FZ_CHECK(result == 0 && h.replies.size() == 1 && h.replies[0].wait == "30", name);
    FZ_CHECK(h.commands.empty(), name + " runs no command");
    const fz::ItemState *state = fz::item(MIB_IPV6_TUNNEL6_CFG);
    if (state->lastSetOk) {
      uint8_t base[fz::kMaxItemSize];
      baseOf(MIB_IPV6_TUNNEL6_CFG, before[fz::catalogueIndex(MIB_IPV6_TUNNEL6_CFG)], base);
      FZ_CHECK(memcmp(state->bytes + 1, base + 1, sizeof(Tunnel6CfgRecord) - 1) == 0,
               "the tunnel record's other bytes are written back as read");
    }
  } else {
    FZ_CHECK(result == 0 && h.replies.size() == 1 && h.replies[0].wait == "0", name);
    FZ_CHECK(!h.commands.empty() && h.commands.back() == "killall dhcp6c",
             "the release ends by stopping the client");
    for (size_t i = 0; i + 1 < h.commands.size(); ++i) {
      std::string tail;
      FZ_CHECK(isRemoval(h.commands[i], "eth1", &tail) && tail == "64",
               "removal command: " + fz::escaped(h.commands[i]));
    }
    // An address the table lists twice is still removed once.
    std::set<std::string> wanted;
    forEachIfInet6Addr("eth1", false, addRemoval, &wanted);
    std::multiset<std::string> removed(h.commands.begin(), h.commands.end() - 1);
    FZ_CHECK(removed.size() == wanted.size() &&
                 std::equal(removed.begin(), removed.end(), wanted.begin()),
             "one removal per global address of eth1");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fz::Scenario scenario = fz::loadScenario(data, size);
  const Handler &handler = kHandlers[scenario.selector % 5];

  size_t count = 0;
  const fz::ItemInfo *items = fz::catalogue(&count);
  std::vector<Snapshot> before(count);
  for (size_t i = 0; i < count; ++i) {
    memcpy(before[i].bytes, fz::item(items[i].id)->bytes, fz::kMaxItemSize);
  }

  int result = fz::callHandler(handler.fn);
  fz::traceCall(handler.name, result);

  checkRecordTexts(before);
  checkEffects(handler, result, scenario, before);
  fz::endCall();
  return 0;
}
