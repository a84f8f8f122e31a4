// setIPv6WanCfgRelease: takes the global addresses off the WAN interface and stops the DHCPv6
// client; nothing is stored, so there is no commit and no restart.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/reply.h"

namespace {

constexpr size_t kCommandSize = 128;
// Addresses one pass of the table collects before it is closed. An interface with more takes
// several passes; most hold a handful.
constexpr int kPassSize = 32;
// Each pass removes kPassSize addresses or ends the release, so this bounds the release at
// about 130,000 addresses even on a table that grows as fast as it is emptied.
constexpr int kMaxPasses = 4096;

struct ReleaseCommand {
  char text[kCommandSize];
};

// The kernel formats /proc/net/if_inet6 afresh for every read at the reader's offset, so a
// removal made while the table is open shifts the rows behind it onto offsets already read,
// and those addresses are never seen. A pass therefore only collects; the removals run once
// the table is closed. When a pass finds more than it holds, it keeps the lowest addresses
// above those of the passes before, so that the next pass starts where this one ended: every
// address is removed once, in the order of the table within a pass, and a table that does not
// change (or an address that refuses to go) cannot bring the release round again.
struct ReleasePass {
  uint8_t addrs[kPassSize][16];
  int rows[kPassSize];  // position in the table, to remove in table order
  int count;
  int rowsSeen;
  bool full;  // an address above the floor did not fit
  bool haveFloor;
  uint8_t floor[16];  // the highest address of the passes before
};

int compareAddrs(const uint8_t *a, const uint8_t *b) {
  return memcmp(a, b, 16);
}

void collectAddress(const IfInet6Entry *entry, void *context) {
  ReleasePass *pass = static_cast<ReleasePass *>(context);
  int row = pass->rowsSeen++;
  const uint8_t *addr = entry->addrBytes;
  if (pass->haveFloor && compareAddrs(addr, pass->floor) <= 0) return;
  int highest = -1;
  for (int i = 0; i < pass->count; ++i) {
    if (compareAddrs(addr, pass->addrs[i]) == 0) return;  // listed twice: removed once
    if (highest < 0 || compareAddrs(pass->addrs[i], pass->addrs[highest]) > 0) highest = i;
  }
  int slot = pass->count;
  if (slot == kPassSize) {
    pass->full = true;
    if (compareAddrs(addr, pass->addrs[highest]) > 0) return;
    slot = highest;
  } else {
    ++pass->count;
  }
  memcpy(pass->addrs[slot], addr, 16);
  pass->rows[slot] = row;
}

// Table order: the rows of a pass are few, so an insertion sort serves.
void sortByRow(ReleasePass *pass) {
  for (int i = 1; i < pass->count; ++i) {
    for (int j = i; j > 0 && pass->rows[j - 1] > pass->rows[j]; --j) {
      uint8_t addr[16];
      memcpy(addr, pass->addrs[j], 16);
      memcpy(pass->addrs[j], pass->addrs[j - 1], 16);
      memcpy(pass->addrs[j - 1], addr, 16);
      int row = pass->rows[j];
      pass->rows[j] = pass->rows[j - 1];
      pass->rows[j - 1] = row;
    }
  }
}

void removeAddresses(const ReleasePass *pass, ReleaseCommand *command) {
  for (int i = 0; i < pass->count; ++i) {
    char addr[kIPv6TextSize];
    formatIPv6Colon(pass->addrs[i], addr);
    // The WAN always takes its addresses as /64, whatever length the table gives.
    snprintf(command->text, sizeof command->text, "ifconfig eth1 del %s/64", addr);
    // A failed removal does not stop the others.
    [[maybe_unused]] int status = system(command->text);
  }
}

}  // namespace

int setIPv6WanCfgRelease(void *conn, void *, void *route) {
  ReleaseCommand command;
  memset(&command, 0, sizeof command);
  ReleasePass pass;
  memset(&pass, 0, sizeof pass);
  for (int passes = 0; passes < kMaxPasses; ++passes) {
    pass.count = 0;
    pass.rowsSeen = 0;
    pass.full = false;
    // A table that cannot be opened removes nothing more; the client is stopped all the same.
    if (forEachIfInet6Addr("eth1", false, collectAddress, &pass) < 0) break;
    bool more = pass.full;
    if (more) {
      // The highest address kept is the floor of the next pass.
      int highest = 0;
      for (int i = 1; i < pass.count; ++i) {
        if (compareAddrs(pass.addrs[i], pass.addrs[highest]) > 0) highest = i;
      }
      memcpy(pass.floor, pass.addrs[highest], 16);
      pass.haveFloor = true;
    }
    sortByRow(&pass);
    removeAddresses(&pass, &command);
    if (!more) break;
  }
  [[maybe_unused]] int stopped = system("killall dhcp6c");
  sendSetReply(conn, route, kWaitNone);
  return 0;
}
