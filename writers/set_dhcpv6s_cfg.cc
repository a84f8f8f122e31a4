// setDhcpv6sCfg: the LAN address of br0 and the DHCPv6 server settings, then the server's file
// /var/dhcp6s.conf and the apply sequence.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "module/apply.h"
#include "module/handlers.h"
#include "module/reply.h"
#include "module/request.h"
#include "platform/items.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "writers/set_dhcpv6s_cfg_rows.h"

namespace {

constexpr size_t kRemovalCommandSize = 256;
// The longest IPv6 text inet_pton takes ("ffff:...:ffff:255.255.255.255") with its terminator.
constexpr size_t kAddrTextSize = 46;
constexpr size_t kMaxIfNameLength = 15;

// |length| characters of |text| form one address that inet_pton accepts.
bool isIPv6Token(const char *text, size_t length) {
  if (length == 0 || length >= kAddrTextSize) return false;
  char token[kAddrTextSize];
  memcpy(token, text, length);
  token[length] = '\0';
  unsigned char addr[16];
  return inet_pton(AF_INET6, token, addr) == 1;
}

// Empty, or addresses separated by single blanks: the server reads the list up to the ';'.
// A list longer than the record field would be cut inside an address, so it is refused whole.
bool isAddrList(const char *text) {
  if (text == nullptr || text[0] == '\0') return true;
  if (strlen(text) >= sizeof(Dhcp6sCfgRecord::dnsaddr)) return false;
  const char *start = text;
  for (;;) {
    const char *blank = strchr(start, ' ');
    size_t length = blank == nullptr ? strlen(start) : static_cast<size_t>(blank - start);
    if (!isIPv6Token(start, length)) return false;
    if (blank == nullptr) return true;
    start = blank + 1;
  }
}

bool isOptionalAddr(const char *text) {
  return text == nullptr || text[0] == '\0' || isIPv6Token(text, strlen(text));
}

bool isOptionalIfName(const char *text) {
  if (text == nullptr || text[0] == '\0') return true;
  size_t length = strlen(text);
  if (length > kMaxIfNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A record text may come from another writer of the store; one of these would let it end the
// statement it stands in and add directives of its own.
bool isSafeFileText(const char *field, size_t width) {
  size_t length = strnlen(field, width);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7f || strchr(";{}#\"", c) != nullptr) return false;
  }
  return true;
}

using namespace dhcp6s_rows;

constexpr auto kTexts = IPV6_PACK_ROWS(kTextRows);

bool passes(const Row::Packed &row, const char *text) {
  if (row.check == kAddrList) return isAddrList(text);
  if (row.check == kIfName) return isOptionalIfName(text);
  return isOptionalAddr(text);
}

void writeServerFile(const Dhcp6sCfgRecord &record) {
  // Fields are printed within their widths: a record from the store need not hold a terminator.
  const char *fields[kTextCount];
  int lengths[kTextCount];
  for (size_t i = 0; i < kTextCount; ++i) {
    const Row::Packed &row = kTexts.rows[i];
    fields[i] = reinterpret_cast<const char *>(&record) + row.offset;
    lengths[i] = static_cast<int>(strnlen(fields[i], row.width));
    if (!isSafeFileText(fields[i], row.width)) {
      printf("%s not written\n", kDhcp6sConfPath);
      return;
    }
  }
  char path[kPathBufferSize];
  if (resolvePath(kDhcp6sConfPath, path, sizeof path) == nullptr) return;
  FILE *file = fopen(path, "w");
  if (file == nullptr) return;
  fprintf(file,
          "#Dns\n"
          "option domain-name-servers %.*s;\n\n"
          "#Interface\n"
          "interface %.*s {\n"
          "\taddress-pool pool1 3600;\n"
          "};\n\n"
          "#Addrs Pool\n"
          "pool pool1 {\n"
          "\trange %.*s to %.*s ;\n"
          "};\n\n",
          lengths[0], fields[0], lengths[1], fields[1], lengths[2], fields[2], lengths[3],
          fields[3]);
  fclose(file);
}

}  // namespace

int setDhcpv6sCfg(void *conn, void *vars, void *route) {
  // Cleared, so a failed read leaves zeros and never stack bytes in the command or the file.
  Dhcp6sCfgRecord server;
  Ipv6AddrRecord lanAddr;
  memset(&server, 0, sizeof server);
  memset(&lanAddr, 0, sizeof lanAddr);
  apmib_get(MIB_IPV6_DHCP6S_CFG, &server);
  apmib_get(MIB_IPV6_LAN_ADDR, &lanAddr);

  // Built now from the stored address, which the request may overwrite in |lanAddr| below; it
  // runs only once the request has been checked, so a refused request changes nothing.
  char removal[kRemovalCommandSize];
  snprintf(removal, sizeof removal,
           "ifconfig br0 del %04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x/%d 2> /dev/null",
           lanAddr.addr[0], lanAddr.addr[1], lanAddr.addr[2], lanAddr.addr[3], lanAddr.addr[4],
           lanAddr.addr[5], lanAddr.addr[6], lanAddr.addr[7], lanAddr.prefixLen);

  bool save = textIs(websGetVar(vars, "submit", ""), "Save") ||
              textIs(websGetVar(vars, "save_apply", ""), "Save & Apply");
  int32_t wanEnable = 0;
  bool wanEnableRead = true;
  if (save) wanEnableRead = apmib_get(MIB_IPV6_WAN_ENABLE, &wanEnable) != 0;
  bool store = save && wanEnableRead && wanEnable != 0;

  int32_t enable = 0;
  const char *texts[kTextCount] = {};
  if (store) {
    for (int k = 0; k < 8; ++k) {
      char name[16];
      snprintf(name, sizeof name, "lan_ip_%d", k);
      const char *group = websGetVar(vars, name, "");
      if (group != nullptr) lanAddr.addr[k] = static_cast<uint16_t>(convStrtol16(group));
    }
    const char *prefixLen = websGetVar(vars, "prefix_len_lan", "");
    if (prefixLen != nullptr) lanAddr.prefixLen = convAtoi(prefixLen);

    enable = convAtoi(websGetVar(vars, "enable_dhcpv6s", ""));
    if (enable != 0) {
      for (size_t i = 0; i < kTextCount; ++i) {
        texts[i] = websGetVar(vars, kTexts.nameOf(kTexts.rows[i]), "");
      }
      for (size_t i = 0; i < kTextCount; ++i) {
        const Row::Packed &row = kTexts.rows[i];
        if (passes(row, texts[i])) continue;
        printf("invalid %s\n", kTexts.nameOf(row));
        return -1;
      }
    }
  }

  // Its outcome is not examined: an address that is not on br0 is nothing to remove.
  [[maybe_unused]] int removed = system(removal);

  if (!wanEnableRead) {
    fprintf(stderr, "get mib %d error!\n", MIB_IPV6_WAN_ENABLE);
    return -1;
  }

  if (store) {
    apmib_set(MIB_IPV6_LAN_ADDR, &lanAddr);
    server.enabled = static_cast<uint8_t>(enable);
    for (size_t i = 0; enable != 0 && i < kTextCount; ++i) {
      const Row::Packed &row = kTexts.rows[i];
      const char *text = texts[i];
      if (row.check == kIfName && (text == nullptr || text[0] == '\0')) text = "br0";
      copyText(reinterpret_cast<char *>(&server) + row.offset, row.width, text);
    }
    apmib_set(MIB_IPV6_DHCP6S_CFG, &server);
  }

  writeServerFile(server);
  runApplySequence(conn, route, kWaitShort);
  return 0;
}
