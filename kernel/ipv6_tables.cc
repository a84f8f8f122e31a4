#include "kernel/ipv6_tables.h"

#include <string.h>

#include "platform/paths.h"

int readIfInet6Entry(FILE *stream, IfInet6Entry *entry) {
  // The widths keep an over-long token inside its field; the rest becomes the next field.
  return fscanf(stream, "%63s %x %x %x %x %31s", entry->addrText, &entry->ifIndex,
                &entry->prefixLen, &entry->scope, &entry->flags, entry->devName);
}

int readIPv6RouteEntry(FILE *stream, IPv6RouteEntry *entry) {
  return fscanf(stream, "%63s %x %63s %x %63s %x %x %x %x %31s", entry->dstText,
                &entry->dstPrefixLen, entry->srcText, &entry->srcPrefixLen, entry->nextHopText,
                &entry->metric, &entry->refCount, &entry->useCount, &entry->flags, entry->devName);
}

int parseIPv6Hex(const char *text, uint8_t bytes[16]) {
  memset(bytes, 0, 16);
  int n = sscanf(
      text, "%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx",
      &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7],
      &bytes[8], &bytes[9], &bytes[10], &bytes[11], &bytes[12], &bytes[13], &bytes[14], &bytes[15]);
  return n < 0 ? 0 : n;
}

bool isIPv6LinkLocal(const uint8_t bytes[16]) {
  return bytes[0] == 0xfe && bytes[1] == 0x80;
}

bool isIPv6AllZero(const uint8_t bytes[16]) {
  for (int i = 0; i < 16; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void formatHexBytes(const uint8_t *bytes, int count, int groupBytes, char *out) {
  // By hand rather than one "%02hhx" a byte through snprintf: the same text, and on the target
  // a sixteen-argument call costs more code than this loop.
  constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < count; ++i) {
    if (groupBytes > 0 && i > 0 && i % groupBytes == 0) *out++ = ':';
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0f];
  }
  *out = '\0';
}

void formatIPv6Colon(const uint8_t b[16], char *out) {
  formatHexBytes(b, 16, 2, out);
}

void formatIPv6Groups(const uint16_t g[8], bool colons, char *out) {
  uint8_t bytes[16];
  for (int k = 0; k < 8; ++k) {
    bytes[2 * k] = static_cast<uint8_t>(g[k] >> 8);
    bytes[2 * k + 1] = static_cast<uint8_t>(g[k]);
  }
  formatHexBytes(bytes, 16, colons ? 2 : 0, out);
}

namespace {

constexpr int kIfInet6Fields = 6;
constexpr int kRouteFields = 10;

FILE *openTable(const char *path) {
  char resolved[kPathBufferSize];
  if (resolvePath(path, resolved, sizeof resolved) == nullptr) return nullptr;
  return fopen(resolved, "r");
}

// Runs the address tests on |entry|; fills addrBytes on the way, as the callers report them.
bool addressMatches(IfInet6Entry *entry, const char *ifname, bool linkLocal) {
  if (strcmp(entry->devName, ifname) != 0) return false;
  parseIPv6Hex(entry->addrText, entry->addrBytes);
  return isIPv6LinkLocal(entry->addrBytes) == linkLocal;
}

// Address flags, the low byte the kernel writes in the fifth column.
constexpr uint32_t kFlagTemporary = 0x01;
constexpr uint32_t kFlagOptimistic = 0x04;
constexpr uint32_t kFlagDadFailed = 0x08;
constexpr uint32_t kFlagDeprecated = 0x20;
constexpr uint32_t kFlagTentative = 0x40;

// Lower is better. A tentative address is not yet the interface's (the kernel drops packets to
// it and may still find a duplicate), unless it is optimistic, which may be used during the
// detection; a duplicate one never will be.
constexpr int kPreferred = 0;
constexpr int kTemporary = 1;
constexpr int kDeprecated = 2;
constexpr int kUnusable = 3;

int addressRank(uint32_t flags) {
  if ((flags & kFlagDadFailed) != 0) return kUnusable;
  if ((flags & kFlagTentative) != 0 && (flags & kFlagOptimistic) == 0) return kUnusable;
  if ((flags & kFlagDeprecated) != 0) return kDeprecated;
  if ((flags & kFlagTemporary) != 0) return kTemporary;
  return kPreferred;
}

}  // namespace

int findIfInet6Addr(const char *ifname, bool linkLocal, IfInet6Entry *entry) {
  FILE *table = openTable(kIfInet6Path);
  if (table == nullptr) return -1;
  // The kernel lists addresses in hash order, so the first match in the table is luck; the rank
  // makes the answer the address a peer can use, and the first of that rank in table order.
  IfInet6Entry scanned;
  memset(&scanned, 0, sizeof scanned);
  int bestRank = kUnusable;
  int n;
  while ((n = readIfInet6Entry(table, &scanned)) != -1) {
    if (n < kIfInet6Fields) continue;
    if (!addressMatches(&scanned, ifname, linkLocal)) continue;
    int rank = addressRank(scanned.flags);
    if (rank >= bestRank) continue;
    *entry = scanned;
    bestRank = rank;
    if (rank == kPreferred) break;
  }
  fclose(table);
  return bestRank == kUnusable ? 0 : 1;
}

int forEachIfInet6Addr(const char *ifname, bool linkLocal, IfInet6Visitor visit, void *context) {
  FILE *table = openTable(kIfInet6Path);
  if (table == nullptr) return -1;
  IfInet6Entry entry;
  memset(&entry, 0, sizeof entry);
  int visited = 0;
  int n;
  while ((n = readIfInet6Entry(table, &entry)) != -1) {
    if (n < kIfInet6Fields) continue;
    if (!addressMatches(&entry, ifname, linkLocal)) continue;
    visit(&entry, context);
    ++visited;
  }
  fclose(table);
  return visited;
}

int findIPv6DefaultGw(const char *ifname, IPv6RouteEntry *entry) {
  FILE *table = openTable(kIPv6RoutePath);
  if (table == nullptr) return -1;
  int found = 0;
  int n;
  while ((n = readIPv6RouteEntry(table, entry)) != -1) {
    if (n < kRouteFields) continue;
    if (strcmp(entry->devName, ifname) != 0) continue;
    parseIPv6Hex(entry->dstText, entry->dstBytes);
    if (!isIPv6AllZero(entry->dstBytes)) continue;
    parseIPv6Hex(entry->nextHopText, entry->nextHopBytes);
    // A global next hop is passed over on purpose: the gateway keys name a link-local router,
    // which is what a router advertisement gives (its source is always link-local).
    if (!isIPv6LinkLocal(entry->nextHopBytes)) continue;
    found = 1;
    break;
  }
  fclose(table);
  return found;
}
