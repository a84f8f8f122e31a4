// Readers of the kernel's IPv6 tables /proc/net/if_inet6 and /proc/net/ipv6_route, and the text
// forms of addresses. A table is read as a stream of whitespace-separated fields, not by lines.
// Nothing here prints; every search opens its table afresh and closes it before returning.
#ifndef IPV6_KERNEL_IPV6_TABLES_H_
#define IPV6_KERNEL_IPV6_TABLES_H_

#include <stdint.h>
#include <stdio.h>

// Width of a buffer for any of the colon or group forms, terminator included.
constexpr int kIPv6TextSize = 40;

struct IfInet6Entry {
  char addrText[64];
  uint32_t ifIndex;
  uint32_t prefixLen;
  uint32_t scope;
  uint32_t flags;
  char devName[32];
  uint8_t addrBytes[16];  // filled by the searches, not by the scan
};

struct IPv6RouteEntry {
  char dstText[64];
  uint32_t dstPrefixLen;
  char srcText[64];
  uint32_t srcPrefixLen;
  char nextHopText[64];
  uint32_t metric;
  uint32_t refCount;
  uint32_t useCount;
  uint32_t flags;
  char devName[32];
  uint8_t dstBytes[16];      // filled by the gateway search
  uint8_t nextHopBytes[16];  // filled by the gateway search
};

// One scan of an entry from where the previous scan stopped. Returns -1 at the end of the table,
// else the number of fields filled (6 or 10 for a whole entry).
int readIfInet6Entry(FILE *stream, IfInet6Entry *entry);
int readIPv6RouteEntry(FILE *stream, IPv6RouteEntry *entry);

// Parses up to 32 hexadecimal digits, two per byte, into |bytes| (cleared first). Returns the
// number of bytes converted.
int parseIPv6Hex(const char *text, uint8_t bytes[16]);

// True when byte 0 is 0xfe and byte 1 is 0x80: fe81 is not link-local here.
bool isIPv6LinkLocal(const uint8_t bytes[16]);
bool isIPv6AllZero(const uint8_t bytes[16]);

// Two lowercase hexadecimal digits for each of |count| bytes, a colon between groups of
// |groupBytes| bytes (none when 0), then a terminator. |out| holds 2 * count digits, the colons
// and the terminator.
void formatHexBytes(const uint8_t *bytes, int count, int groupBytes, char *out);

// The full colon form: "fe80:0000:...:0001", 39 characters. |out| holds kIPv6TextSize bytes.
void formatIPv6Colon(const uint8_t bytes[16], char *out);

// The group colon form (39 characters) or, without colons, the group plain form (32) of eight
// 16-bit groups, group 0 first. |out| holds kIPv6TextSize bytes.
void formatIPv6Groups(const uint16_t groups[8], bool colons, char *out);

// The address of |ifname| that passes (link-local wanted) or fails the link-local test and that
// the interface can use, by its flags: one whose duplicate detection failed, or is still running
// and is not optimistic, is passed over; of the rest the first in table order that is neither
// deprecated nor temporary wins, else the first temporary one, else the first deprecated one.
// Returns 1 with |entry| filled, 0 when none is left, -1 when the table cannot be opened.
int findIfInet6Addr(const char *ifname, bool linkLocal, IfInet6Entry *entry);

typedef void (*IfInet6Visitor)(const IfInet6Entry *entry, void *context);

// Calls |visit| for every entry of |ifname| that passes or fails the link-local test, whatever
// its flags, in table order, while the table is open. Returns the number of entries visited, or
// -1 when the table cannot be opened.
int forEachIfInet6Addr(const char *ifname, bool linkLocal, IfInet6Visitor visit, void *context);

// First route of |ifname| whose destination is all zero (any prefix length) and whose next hop
// is link-local. Returns 1 with |entry| filled, 0 when none matches, -1 when the table cannot be
// opened.
int findIPv6DefaultGw(const char *ifname, IPv6RouteEntry *entry);

#endif  // IPV6_KERNEL_IPV6_TABLES_H_
