// The table readers and searches on arbitrary table bytes. Input: the address table, the route
// table and one more interface name, as three pieces (fuzz_platform.h).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/platform/fuzz_platform.h"
#include "kernel/ipv6_tables.h"
#include "platform/paths.h"

namespace {

bool terminatedWithin(const char *field, size_t width) {
  return memchr(field, 0, width) != nullptr;
}

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The layout is eight groups of four lowercase hex digits with seven colons between them, 8 * 4 +
// 7 = 39 characters; the first loop checks that shape and the second reads the values back.
void checkColonForm(const uint8_t bytes[16]) {
  char text[kIPv6TextSize];
  // The fill leaves no zero byte in the buffer, so a terminator found inside it is one the
  // formatter wrote.
  memset(text, 'x', sizeof text);
  formatIPv6Colon(bytes, text);
  FZ_CHECK(strlen(text) == 39, text);
  for (int i = 0; i < 39; ++i) {
    // Colons fall at 4, 9, 14 and so on up to 34; the next would be 39, where the text ends.
    bool colon = i % 5 == 4;
    FZ_CHECK(colon ? text[i] == ':' : isLowerHex(text[i]), text);
  }
  for (int group = 0; group < 8; ++group) {
    // The first byte of a pair is the high one: 0xfe, 0x80 must show as fe80.
    unsigned expected = (static_cast<unsigned>(bytes[2 * group]) << 8) | bytes[2 * group + 1];
    unsigned shown = 0;
    sscanf(text + 5 * group, "%4x", &shown);
    FZ_CHECK(shown == expected, text);
  }
}

void checkGroupForms(const uint8_t bytes[16]) {
  uint16_t groups[8];
  // The copy keeps memory order, so a group is a word in the machine's own byte order, unlike the
  // pairs in checkColonForm. On a little-endian machine the bytes 0xfe, 0x80 become 0x80fe, and
  // that is the value both texts must show.
  memcpy(groups, bytes, sizeof groups);
  char colon[kIPv6TextSize];
  char plain[kIPv6TextSize];
  formatIPv6Groups(groups, true, colon);
  formatIPv6Groups(groups, false, plain);
  FZ_CHECK(strlen(colon) == 39 && strlen(plain) == 32, std::string(colon) + " " + plain);
  for (int group = 0; group < 8; ++group) {
    unsigned shownColon = 0;
    unsigned shownPlain = 0;
    sscanf(colon + 5 * group, "%4x", &shownColon);
    // Without separators a group starts at each fourth character, and the width in %4x is what
    // stops the read before the next group's digits.
    sscanf(plain + 4 * group, "%4x", &shownPlain);
    FZ_CHECK(shownColon == groups[group] && shownPlain == groups[group],
             std::string(colon) + " " + plain);
  }
}

// The parse of |text| as the searches report it: |bytes| after parseIPv6Hex.
void checkParsed(const char *text, const uint8_t bytes[16]) {
  uint8_t again[16];
  int n = parseIPv6Hex(text, again);
  FZ_CHECK(n >= 0 && n <= 16, text);
  // The array is not initialised here, so the check depends on the parser itself clearing the
  // bytes from n on.
  for (int i = n; i < 16; ++i) FZ_CHECK(again[i] == 0, "bytes not converted stay cleared");
  FZ_CHECK(memcmp(again, bytes, 16) == 0, std::string("reported bytes are the parse of ") + text);
}

void checkAddressEntry(const IfInet6Entry &entry, const char *ifname, bool linkLocal) {
  // Termination is checked first because the comparison and the parse below read these fields as C
  // strings.
  FZ_CHECK(terminatedWithin(entry.addrText, sizeof entry.addrText), "addrText terminated");
  FZ_CHECK(terminatedWithin(entry.devName, sizeof entry.devName), "devName terminated");
  FZ_CHECK(strcmp(entry.devName, ifname) == 0, std::string(entry.devName) + " found for " + ifname);
  checkParsed(entry.addrText, entry.addrBytes);
  FZ_CHECK(isIPv6LinkLocal(entry.addrBytes) == linkLocal, entry.addrText);
  checkColonForm(entry.addrBytes);
}

// The reading loop the searches share, done here entry by entry with the scanner itself: every
// scan moves on, fills at most a whole entry and leaves its texts terminated.
struct Reference {
  int matches = 0;
  IfInet6Entry first;
  int usable = 0;  // 1 when one match is an address the interface can use
  // Holds an entry when usable is 1 and stays zeroed otherwise, just as first stays zeroed while
  // matches is 0.
  IfInet6Entry chosen;
};

// The address the find search is to report, taken in passes over the matches as the kernel
// calls them: never a duplicate or a non-optimistic tentative one; a preferred public one, else
// a preferred temporary one, else any deprecated one.
bool usableNow(uint32_t flags) {
  // By example, 0x40 fails, 0x44 passes because 0x04 lifts the 0x40 bar, and 0x4c fails because
  // nothing lifts 0x08.
  return (flags & 0x08) == 0 && ((flags & 0x40) == 0 || (flags & 0x04) != 0);
}

void choose(const std::vector<IfInet6Entry> &matches, Reference *ref) {
  // A match belongs to a pass when its flags under mask equal want: 0x80 falls in the first, 0x81
  // in the second, 0xa0 and 0xa1 in the third. The three cover each combination of the two bits,
  // so a usable match is never left without a pass.
  const struct {
    uint32_t mask;
    uint32_t want;
  } passes[] = {{0x21, 0x00}, {0x21, 0x01}, {0x20, 0x20}};
  // With the passes outermost, state outranks table order: 0x80 on the last line beats 0xa0 on the
  // first. Within one pass the earlier line wins.
  for (const auto &pass : passes) {
    for (const IfInet6Entry &m : matches) {
      if (usableNow(m.flags) && (m.flags & pass.mask) == pass.want) {
        ref->usable = 1;
        ref->chosen = m;
        return;
      }
    }
  }
}

Reference scanAddresses(const char *ifname, bool linkLocal) {
  Reference ref;
  memset(&ref.first, 0, sizeof ref.first);
  memset(&ref.chosen, 0, sizeof ref.chosen);
  std::vector<IfInet6Entry> matches;
  char path[kPathBufferSize];
  FILE *table = fopen(resolvePath(kIfInet6Path, path, sizeof path), "r");
  FZ_CHECK(table != nullptr, "the address table opens");
  IfInet6Entry entry;
  // The texts are checked even after a short scan, so fields the first scan does not reach need a
  // terminator already in place.
  memset(&entry, 0, sizeof entry);
  long before = ftell(table);
  int n;
  while ((n = readIfInet6Entry(table, &entry)) != -1) {
    FZ_CHECK(n >= 0 && n <= 6, std::to_string(n));
    long after = ftell(table);
    // The growing offset is what bounds this loop; a scan that returned 0 without consuming
    // anything would repeat forever.
    FZ_CHECK(after > before, "a scan always moves on");
    before = after;
    FZ_CHECK(terminatedWithin(entry.addrText, sizeof entry.addrText), "scanned addrText");
    FZ_CHECK(terminatedWithin(entry.devName, sizeof entry.devName), "scanned devName");
    if (n < 6 || strcmp(entry.devName, ifname) != 0) continue;
    // The bytes must be filled before the link-local test reads them and before the entry is
    // copied into first and matches.
    parseIPv6Hex(entry.addrText, entry.addrBytes);
    if (isIPv6LinkLocal(entry.addrBytes) != linkLocal) continue;
    if (ref.matches++ == 0) ref.first = entry;
    matches.push_back(entry);
  }
  fclose(table);
  choose(matches, &ref);
  return ref;
}

struct Visits {
  const char *ifname;
  bool linkLocal;
  int count;
  IfInet6Entry first;
};

void visit(const IfInet6Entry *entry, void *context) {
  Visits *visits = static_cast<Visits *>(context);
  checkAddressEntry(*entry, visits->ifname, visits->linkLocal);
  if (visits->count++ == 0) visits->first = *entry;
}

void checkAddressSearches(const char *ifname) {
  for (bool linkLocal : {false, true}) {
    Reference ref = scanAddresses(ifname, linkLocal);
    IfInet6Entry entry;
    memset(&entry, 0, sizeof entry);
    int found = findIfInet6Addr(ifname, linkLocal, &entry);
    FZ_CHECK(found == 0 || found == 1, std::to_string(found));
    // Both sides can be 0 although the interface has matches, when usableNow turns all of them
    // down.
    FZ_CHECK(found == ref.usable, std::string("find agrees with a scan for ") + ifname);
    if (found == 1) {
      checkAddressEntry(entry, ifname, linkLocal);
      FZ_CHECK(strcmp(entry.addrText, ref.chosen.addrText) == 0 &&
                   entry.prefixLen == ref.chosen.prefixLen && entry.flags == ref.chosen.flags,
               "find reports the first match of the best state in table order");
    }
    Visits visits = {ifname, linkLocal, 0, {}};
    int visited = forEachIfInet6Addr(ifname, linkLocal, visit, &visits);
    FZ_CHECK(visited >= 0 && visited == visits.count, std::to_string(visited));
    // The visits are not filtered by state, so they are compared with matches and not with usable:
    // a lone entry with flags 0x40 gives found 0 but visited 1.
    FZ_CHECK(visited == ref.matches, "every match is visited once");
    if (visited > 0) {
      FZ_CHECK(strcmp(visits.first.addrText, ref.first.addrText) == 0,
               "the visits start with the first match in table order, whatever its state");
    }
  }
}

void checkGatewaySearch(const char *ifname) {
  IPv6RouteEntry entry;
  memset(&entry, 0, sizeof entry);
  int found = findIPv6DefaultGw(ifname, &entry);
  FZ_CHECK(found == 0 || found == 1, std::to_string(found));
  if (found == 0) return;
  FZ_CHECK(terminatedWithin(entry.dstText, sizeof entry.dstText), "dstText terminated");
  FZ_CHECK(terminatedWithin(entry.srcText, sizeof entry.srcText), "srcText terminated");
  FZ_CHECK(terminatedWithin(entry.nextHopText, sizeof entry.nextHopText), "nextHop terminated");
  FZ_CHECK(terminatedWithin(entry.devName, sizeof entry.devName), "devName terminated");
  FZ_CHECK(strcmp(entry.devName, ifname) == 0, std::string(entry.devName) + " found for " + ifname);
  // Tying the bytes to their texts first lets the checks below on the bytes speak for what the
  // table said.
  checkParsed(entry.dstText, entry.dstBytes);
  checkParsed(entry.nextHopText, entry.nextHopBytes);
  FZ_CHECK(isIPv6AllZero(entry.dstBytes), entry.dstText);
  FZ_CHECK(isIPv6LinkLocal(entry.nextHopBytes), entry.nextHopText);
  checkColonForm(entry.nextHopBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fz::Pieces pieces(data, size);
  std::string addresses;
  std::string routes;
  std::string extraName;
  pieces.next(&addresses);
  pieces.next(&routes);
  pieces.next(&extraName);
  // Both tables have to be in place before the loop, since the searches are given an interface
  // name and no table.
  fz::writeRootFile(kIfInet6Path, addresses);
  fz::writeRootFile(kIPv6RoutePath, routes);

  // Going through c_str() cuts the extra name at its first zero byte, so the string holds just
  // what the searches will see.
  const std::string names[] = {"eth1", "ppp0", "br0", "wlan1-vxd", extraName.c_str()};
  for (const std::string &name : names) {
    checkAddressSearches(name.c_str());
    checkGatewaySearch(name.c_str());
  }

  // The text forms of any 16 bytes of the input.
  uint8_t bytes[16] = {};
  // A shorter input fills the front and leaves the rest zero: 3 bytes of input leave 13 zeros.
  memcpy(bytes, data, size < 16 ? size : 16);
  checkColonForm(bytes);
  checkGroupForms(bytes);
  return 0;
}
