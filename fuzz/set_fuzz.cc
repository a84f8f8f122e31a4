// Every set handler with arbitrary request variables over arbitrary stored bytes. Input: the
// scenario form of fuzz_platform.h; the selector picks the handler.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/platform/fuzz_platform.h"
#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "platform/item_catalogue.h"
#include "platform/items.h"
#include "platform/paths.h"
#include "platform/record_fields.h"

namespace {

// checkEffects chooses its rules by comparing fn with the handler functions; name only labels
// failure messages and the trace.
struct Handler {
  const char *name;
  HandlerFn fn;
};

// The position is what the selector picks: '0' runs setIPv6RadvdCfg, '4' runs
// setIPv6WanCfgRelease, and '5' wraps round to the first row. Reordering the rows changes which
// handler an existing seed runs, and the modulus in LLVMFuzzerTestOneInput has to match their
// number.
const Handler kHandlers[] = {
    {"setIPv6RadvdCfg", setIPv6RadvdCfg},
    {"setIPv6WanCfg", setIPv6WanCfg},
    {"setDhcpv6sCfg", setDhcpv6sCfg},
    {"setTunnel6", setTunnel6},
    {"setIPv6WanCfgRelease", setIPv6WanCfgRelease},
};

// One item's bytes from before the call. Every item takes the full kMaxMibValueSize, whatever its
// own size, so the copies and compares need no per-item length.
struct Snapshot {
  uint8_t bytes[kMaxMibValueSize];
};

// A text field of a stored record, found in the record-field tables.
struct TextField {
  int id;
  std::string name;
  // Counted from the start of the whole stored record, with the offsets of enclosing entries
  // already added in.
  size_t offset;
  size_t width;
};

// Appends the text fields of one layout to the list and calls itself for each entry of a nested
// list. The base argument carries the absolute offset and the prefix argument the readable path
// down to that level. Fields of other kinds are skipped.
void collectTextFields(int id, const RecordLayout &layout, size_t base, const std::string &prefix,
                       std::vector<TextField> *out) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField &f = layout.fields[i];
    if (f.kind == FieldKind::kText) out->push_back({id, prefix + f.name, base + f.offset, f.width});
    if (f.kind != FieldKind::kEntries) continue;
    // For an entry list, width is the size of one entry. With offset 8 and width 20, entry 2
    // starts at base + 8 + 40, and its fields are named like list[2].field.
    for (size_t k = 0; k < f.count; ++k) {
      collectTextFields(id, *f.nested, base + f.offset + k * f.width,
                        prefix + f.name + "[" + std::to_string(k) + "].", out);
    }
  }
}

// Built on the first call and kept for the whole process, since the layouts do not change between
// inputs. Items without a layout add nothing.
const std::vector<TextField> &textFields() {
  static const std::vector<TextField> fields = [] {
    std::vector<TextField> all;
    for (const MibItem &item : kMibCatalogue) {
      if (item.layout != nullptr) collectTextFields(item.id, *item.layout, 0, "", &all);
    }
    return all;
  }();
  return fields;
}

// The record as the handler had it after its read: the stored bytes, or zeros when the read
// failed (buffers are cleared before every read).
void baseOf(int id, const Snapshot &before, uint8_t *base) {
  const fz::ItemCalls *calls = fz::calls(id);
  // The last read decides: an item never read, or whose latest read failed after an earlier good
  // one, gives zeros.
  if (calls->gets > 0 && calls->lastGetOk) {
    memcpy(base, before.bytes, kMaxMibValueSize);
  } else {
    memset(base, 0, kMaxMibValueSize);
  }
}

// Relies on LLVMFuzzerTestOneInput filling the vector in catalogue order, so that mibIndex finds
// the item's own snapshot.
const Snapshot &snapshotOf(const std::vector<Snapshot> &before, int id) {
  return before[mibIndex(id)];
}

// A text field the handler changed holds its terminator inside the field, and the bytes after
// the terminator are those it read: a bounded copy writes the text and its NUL, nothing more.
void checkRecordTexts(const std::vector<Snapshot> &before) {
  for (const TextField &field : textFields()) {
    const Snapshot &old = snapshotOf(before, field.id);
    const char *now = reinterpret_cast<const char *>(fz::stored(field.id) + field.offset);
    // Stored bytes are arbitrary and may fill a field without any NUL, so a field the handler left
    // alone is not held to the rule.
    if (memcmp(now, old.bytes + field.offset, field.width) == 0) continue;
    std::string what = std::to_string(field.id) + " " + field.name;
    // Has to come before the strlen below, which would otherwise run past the field.
    FZ_CHECK(memchr(now, 0, field.width) != nullptr, what + " is not terminated inside its field");
    uint8_t base[kMaxMibValueSize];
    baseOf(field.id, old, base);
    size_t length = strlen(now);
    // With width 8 and the text "abc", the NUL is at 3 and the four bytes from 4 on are compared.
    // A text of width - 1 bytes leaves nothing to compare.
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
  // Eight groups of four digits and seven colons make 39 characters, and the slash is the
  // fortieth.
  if (command.size() < at + 40) return false;
  for (size_t i = 0; i < 39; ++i) {
    char c = command[at + i];
    // Each group and its colon span five characters, so the colons stand at 4, 9, 14 and so on up
    // to 34.
    if (i % 5 == 4 ? c != ':' : !isLowerHex(c)) return false;
  }
  if (command[at + 39] != '/') return false;
  *tail = command.substr(at + 40);
  return true;
}

// The text of field |name| of a server record, up to its NUL or its width.
std::string serverText(const uint8_t *record, const char *name) {
  // The offset and width come from the layout table, so a renamed field stops the run here instead
  // of reading the wrong bytes.
  size_t offset = 0;
  const RecordField *field = findRecordField(kDhcp6sCfgLayout, name, &offset);
  FZ_CHECK(field != nullptr, name);
  const char *text = reinterpret_cast<const char *>(record + offset);
  // strnlen, because a record taken from arbitrary stored bytes may have no NUL in the field.
  return std::string(text, strnlen(text, field->width));
}

// Accepts a text without control bytes, DEL or the characters that end, open, close, comment or
// quote in the file's syntax. Spaces, bytes from 0x80 up and the empty text pass.
bool isSafeFileText(const std::string &text) {
  // Unsigned, so that bytes from 0x80 up do not turn negative and count as control bytes. A NUL is
  // caught by the first test and never reaches strchr, which would match its own terminator.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || strchr(";{}#\"", c) != nullptr) return false;
  }
  return true;
}

// A final newline opens no further line, but an empty line is kept: "a\n\n" gives "a" and "".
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
  uint8_t record[kMaxMibValueSize];
  const fz::ItemCalls *calls = fz::calls(MIB_IPV6_DHCP6S_CFG);
  // Tests sets and not lastSetOk, so the bytes handed over count even when the store refused them.
  if (calls->sets > 0) {
    memcpy(record, calls->lastSetBytes, sizeof record);
  } else {
    baseOf(MIB_IPV6_DHCP6S_CFG, snapshotOf(before, MIB_IPV6_DHCP6S_CFG), record);
  }
  std::string dns = serverText(record, "dnsaddr");
  std::string start = serverText(record, "addrPoolStart");
  std::string end = serverText(record, "addrPoolEnd");
  std::string ifname = serverText(record, "interfaceName");

  std::string content;
  bool written = fz::readRootFile(kDhcp6sConfPath, &content);
  bool safe =
      isSafeFileText(dns) && isSafeFileText(start) && isSafeFileText(end) && isSafeFileText(ifname);
  // One unacceptable text among the four rules out the whole file. loadScenario resets the root
  // files, so a file found here was written by this call.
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
  // A null entry marks a line that holds record text; those three are compared after the loop.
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
  // The fixed text is 132 bytes with newlines: 76 in the ten constant lines, and 29, 13 and 14
  // around the record texts in the other three.
  FZ_CHECK(content.size() == 132 + dns.size() + ifname.size() + start.size() + end.size(), shown);
}

// Formats the address from the snapshot, not from the store as it is after the call. When the
// handler's read failed, the record is all zeros and the command names
// 0000:0000:0000:0000:0000:0000:0000:0000/0.
std::string expectedLanRemoval(const std::vector<Snapshot> &before) {
  uint8_t record[kMaxMibValueSize];
  baseOf(MIB_IPV6_LAN_ADDR, snapshotOf(before, MIB_IPV6_LAN_ADDR), record);
  Ipv6AddrRecord lan;
  memcpy(&lan, record, sizeof lan);
  char command[256];
  snprintf(command, sizeof command,
           "ifconfig br0 del %04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x/%d 2> /dev/null", lan.addr[0],
           lan.addr[1], lan.addr[2], lan.addr[3], lan.addr[4], lan.addr[5], lan.addr[6],
           lan.addr[7], lan.prefixLen);
  return command;
}

// Each global address of eth1 in colon form, with every prefix length the table gives it.
using Lengths = std::map<std::string, std::set<std::string>>;

// Callback for forEachIfInet6Addr; context is the caller's Lengths map. An address listed with
// lengths 64 and 128 stays one key holding both.
void addRemoval(const IfInet6Entry *entry, void *context) {
  char addr[kIPv6TextSize];
  formatIPv6Colon(entry->addrBytes, addr);
  (*static_cast<Lengths *>(context))[addr].insert(std::to_string(entry->prefixLen));
}

// The reply, the apply sequence and the commands each handler owes.
void checkEffects(const Handler &handler, int result, const fz::Scenario &scenario,
                  const std::vector<Snapshot> &before) {
  const fake::HostState &h = fake::host();
  const fz::Interposed &interposed = fz::interposed();
  std::string name = handler.name;
  // The interposed fork makes no child, so a commit event here could only come from the handler's
  // own process.
  for (const std::string &event : h.events) {
    FZ_CHECK(event != "commit", name + " committed in its own process");
  }
  FZ_CHECK(h.getReplies.empty(), name + " sent a get reply");
  for (const fake::SetReply &reply : h.setReplies) {
    FZ_CHECK(reply.conn == fz::connHandle() && reply.route == fz::routeHandle(),
             "the handles are passed back unchanged");
    FZ_CHECK(reply.reserv == "reserv", reply.reserv);
  }
  FZ_CHECK(h.setReplies.size() <= 1, name + " replied twice");

  bool applies =
      handler.fn == setIPv6WanCfg || handler.fn == setDhcpv6sCfg || handler.fn == setTunnel6;
  // An applying handler that stops early sends no reply, and then it must not have forked or run
  // the init script either.
  if (!applies || h.setReplies.empty()) {
    FZ_CHECK(interposed.forks == 0, name + " forked without an apply sequence");
    for (const std::string &event : h.events) FZ_CHECK(event != "init all", name + " ran init");
  } else {
    // The apply sequence: one fork, the init script, then the reply as the last event.
    FZ_CHECK(interposed.forks == 1,
             name + " forked " + std::to_string(interposed.forks) + " times");
    // The size test comes first because size() - 2 would wrap round on a shorter list. Events
    // before the last two are not restricted here.
    FZ_CHECK(h.events.size() >= 2 && h.events[h.events.size() - 2] == "init all" &&
                 h.events.back().rfind("setReply ", 0) == 0,
             name + ": the reply follows the init script");
  }

  if (handler.fn == setIPv6RadvdCfg) {
    FZ_CHECK(result == 0 && h.setReplies.empty() && interposed.commands.empty(), name);
  } else if (handler.fn == setIPv6WanCfg) {
    // The scenario makes the reply return 0 or 1, so -1 cannot be mistaken for a reply result
    // passed on.
    if (result == -1) {
      FZ_CHECK(h.setReplies.empty(), "a stop sends no reply");
    } else {
      FZ_CHECK(h.setReplies.size() == 1 && h.setReplies[0].wait == "45", name);
      FZ_CHECK(result == scenario.setReplyResult, "the reply's result is passed on");
    }
    FZ_CHECK(interposed.commands.empty(), name + " runs no command");
  } else if (handler.fn == setDhcpv6sCfg) {
    FZ_CHECK(interposed.commands.size() <= 1, name + " runs one removal at most");
    // Checked before looking at the result, because a refused request may already have run the
    // removal.
    if (!interposed.commands.empty()) {
      FZ_CHECK(interposed.commands[0] == expectedLanRemoval(before),
               "removal of the stored address: " + interposed.commands[0]);
    }
    if (result != 0) {
      std::string content;
      FZ_CHECK(h.setReplies.empty() && !fz::readRootFile(kDhcp6sConfPath, &content),
               "a refused request leaves no reply and no file");
    } else {
      FZ_CHECK(h.setReplies.size() == 1 && h.setReplies[0].wait == "30", name);
      FZ_CHECK(interposed.commands.size() == 1, "the stored address is removed");
      checkServerFile(before);
    }
  } else if (handler.fn == setTunnel6) {
    FZ_CHECK(result == 0 && h.setReplies.size() == 1 && h.setReplies[0].wait == "30", name);
    FZ_CHECK(interposed.commands.empty(), name + " runs no command");
    // Only a successful set changes the store; after a failed one there is nothing written back to
    // compare.
    if (fz::calls(MIB_IPV6_TUNNEL6_CFG)->lastSetOk) {
      uint8_t base[kMaxMibValueSize];
      baseOf(MIB_IPV6_TUNNEL6_CFG, snapshotOf(before, MIB_IPV6_TUNNEL6_CFG), base);
      // Byte 0 is left out as the one the handler may change. After a failed read the rest must be
      // zeros, as baseOf supplies them.
      FZ_CHECK(
          memcmp(fz::stored(MIB_IPV6_TUNNEL6_CFG) + 1, base + 1, sizeof(Tunnel6CfgRecord) - 1) == 0,
          "the tunnel record's other bytes are written back as read");
    }
  } else {
    // Reached by setIPv6WanCfgRelease as the last row left; a handler added to kHandlers needs a
    // branch of its own above.
    FZ_CHECK(result == 0 && h.setReplies.size() == 1 && h.setReplies[0].wait == "0", name);
    FZ_CHECK(!interposed.commands.empty() && interposed.commands.back() == "killall dhcp6c",
             "the release ends by stopping the client");
    // Every global address of eth1 is removed once, even when the table lists it twice, named
    // with a prefix length the table gives it.
    Lengths wanted;
    // Reading the table after the call is fine: the removals were only recorded, so it still lists
    // what the handler saw.
    forEachIfInet6Addr("eth1", false, addRemoval, &wanted);
    std::set<std::string> removed;
    // Leaves out the last command, the killall checked above.
    for (size_t i = 0; i + 1 < interposed.commands.size(); ++i) {
      const std::string &command = interposed.commands[i];
      std::string tail;
      FZ_CHECK(isRemoval(command, "eth1", &tail), "removal command: " + fz::escaped(command));
      // Counts back from the end over the tail, the slash and the 39 address characters: with the
      // tail "64" the address starts 42 characters before the end.
      std::string addr = command.substr(command.size() - tail.size() - 40, 39);
      FZ_CHECK(removed.insert(addr).second, "removed twice: " + fz::escaped(command));
      auto lengths = wanted.find(addr);
      FZ_CHECK(lengths != wanted.end() && lengths->second.count(tail) == 1,
               "not a global address of eth1 with that length: " + fz::escaped(command));
    }
    // Each removed address is distinct and is in wanted, so equal sizes mean that none was missed.
    FZ_CHECK(removed.size() == wanted.size(), "one removal per global address of eth1");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fz::Scenario scenario = fz::loadScenario(data, size);
  const Handler &handler = kHandlers[scenario.selector % 5];

  // Taken after loadScenario has filled the store and before the handler can change it; every
  // later check compares against this copy.
  std::vector<Snapshot> before(kMibCatalogueSize);
  for (size_t i = 0; i < kMibCatalogueSize; ++i) {
    memcpy(before[i].bytes, fz::stored(kMibCatalogue[i].id), kMaxMibValueSize);
  }

  int result = fz::callHandler(handler.fn);
  fz::traceCall(handler.name, result);

  checkRecordTexts(before);
  checkEffects(handler, result, scenario, before);
  // Comes last, because the checks above still read the replies and events this frees.
  fz::endCall();
  return 0;
}
