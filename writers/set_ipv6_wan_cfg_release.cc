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
// New addresses one read of the table collects before it is closed. An interface with more
// takes several reads; most hold a handful.
constexpr int kPassSize = 32;
// Removed addresses waiting for a read to show that none was missed among them: one read's
// worth, and as many again found by the next read between them.
constexpr int kBatchSize = 2 * kPassSize;
// Each read removes at least one address or ends the release, so this bounds the release at
// 4096 reads even on a table that grows as fast as it is emptied.
constexpr int kMaxPasses = 4096;

struct ReleaseCommand {
  char text[kCommandSize];
};

struct Address {
  uint8_t bytes[16];
  // As the table gives it: the kernel removes an address only when named with its own length.
  uint32_t prefixLen;
  int row;  // position in the read that found it, to remove in table order
};

// The kernel formats /proc/net/if_inet6 afresh for every read at the reader's offset, so while
// addresses come and go a read can skip a row or show one twice, and no single read can be
// trusted to show every address. A read therefore only collects; the removals run once the
// table is closed. The release walks up the address space: every address at or below the
// floor has been removed once; the batch holds the addresses removed above the floor. A range
// (floor, highest of the batch] is passed only when a later read shows no address there that
// is not in the batch, and only when the read before it took in every new address it showed
// there; one that shows one removes it and keeps the range open. So an address is lost only if
// two reads in a row both skip it, none is removed twice (an address that refuses to go stays
// in the batch or under the floor), and a table that does not change ends the release after
// one read more than it takes to find every address.
struct ReleaseState {
  Address batch[kBatchSize];
  int batchCount;
  bool haveFloor;
  uint8_t floor[16];
  bool batchSeenWhole;  // the last read that added to the batch took in all it showed below it
  // What the current read found: the lowest new addresses above the floor.
  Address found[kPassSize];
  int foundCount;
  int rowsSeen;
  bool full;  // a new address above the floor did not fit
};

int compareAddrs(const uint8_t *a, const uint8_t *b) {
  return memcmp(a, b, 16);
}

bool inBatch(const ReleaseState *state, const uint8_t *addr) {
  for (int i = 0; i < state->batchCount; ++i) {
    if (compareAddrs(addr, state->batch[i].bytes) == 0) return true;
  }
  return false;
}

int highestIndex(const Address *list, int count) {
  int highest = 0;
  for (int i = 1; i < count; ++i) {
    if (compareAddrs(list[i].bytes, list[highest].bytes) > 0) highest = i;
  }
  return highest;
}

void collectAddress(const IfInet6Entry *entry, void *context) {
  ReleaseState *state = static_cast<ReleaseState *>(context);
  int row = state->rowsSeen++;
  const uint8_t *addr = entry->addrBytes;
  if (state->haveFloor && compareAddrs(addr, state->floor) <= 0) return;
  if (inBatch(state, addr)) return;
  for (int i = 0; i < state->foundCount; ++i) {
    if (compareAddrs(addr, state->found[i].bytes) == 0) return;  // listed twice: removed once
  }
  int slot = state->foundCount;
  if (slot == kPassSize) {
    state->full = true;
    slot = highestIndex(state->found, state->foundCount);
    if (compareAddrs(addr, state->found[slot].bytes) > 0) return;
  } else {
    ++state->foundCount;
  }
  memcpy(state->found[slot].bytes, addr, 16);
  state->found[slot].prefixLen = entry->prefixLen;
  state->found[slot].row = row;
}

void sortByRow(Address *list, int count) {
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && list[j - 1].row > list[j].row; --j) {
      Address moved = list[j];
      list[j] = list[j - 1];
      list[j - 1] = moved;
    }
  }
}

void removeAddresses(const Address *list, int count, ReleaseCommand *command) {
  for (int i = 0; i < count; ++i) {
    char addr[kIPv6TextSize];
    formatIPv6Colon(list[i].bytes, addr);
    // Named with the length the table gives: the kernel refuses an address named with another
    // one, so a fixed /48 or /128 named as /64 would stay on the WAN.
    snprintf(command->text, sizeof command->text, "ifconfig eth1 del %s/%u", addr,
             static_cast<unsigned>(list[i].prefixLen));
    // A failed removal does not stop the others.
    [[maybe_unused]] int status = system(command->text);
  }
}

// Takes a finished read: returns false when it shows that the release is done.
bool takeRead(ReleaseState *state, ReleaseCommand *command) {
  // The skipped ones are moved to the front of what the read found, in place.
  Address *missed = state->found;
  int missedCount = 0;
  if (state->batchCount > 0) {
    const uint8_t *top = state->batch[highestIndex(state->batch, state->batchCount)].bytes;
    for (int i = 0; i < state->foundCount; ++i) {
      if (compareAddrs(state->found[i].bytes, top) >= 0) continue;
      Address skipped = state->found[i];
      state->found[i] = state->found[missedCount];
      missed[missedCount++] = skipped;
    }
  }
  if (missedCount > 0) {
    // An earlier read skipped these: remove them and look at the range again. The new ones
    // above it wait for that read, which finds them again. A read too full to take in every
    // skipped one cannot vouch for the range.
    state->batchSeenWhole = !state->full || missedCount < state->foundCount;
    sortByRow(missed, missedCount);
    removeAddresses(missed, missedCount, command);
    for (int i = 0; i < missedCount; ++i) {
      if (state->batchCount < kBatchSize) {
        state->batch[state->batchCount++] = missed[i];
        continue;
      }
      // A range that keeps turning up skipped rows is narrowed: the batch's highest address
      // is dropped from it and, should it refuse to go, removed again later.
      int highest = highestIndex(state->batch, state->batchCount);
      if (compareAddrs(missed[i].bytes, state->batch[highest].bytes) < 0) {
        state->batch[highest] = missed[i];
      }
    }
    return true;
  }
  if (state->batchCount > 0 && !state->batchSeenWhole) {
    // This read showed nothing new in the range, but the one before could not take in all it
    // showed: one more read has to agree before the range is passed.
    state->batchSeenWhole = true;
    return true;
  }
  if (state->batchCount > 0) {
    memcpy(state->floor, state->batch[highestIndex(state->batch, state->batchCount)].bytes, 16);
    state->haveFloor = true;
  }
  sortByRow(state->found, state->foundCount);
  removeAddresses(state->found, state->foundCount, command);
  memcpy(state->batch, state->found, sizeof state->found[0] * state->foundCount);
  state->batchCount = state->foundCount;
  return state->foundCount > 0 || state->full;
}

}  // namespace

int setIPv6WanCfgRelease(void *conn, void *, void *route) {
  ReleaseCommand command;
  memset(&command, 0, sizeof command);
  ReleaseState state;
  memset(&state, 0, sizeof state);
  state.batchSeenWhole = true;
  for (int passes = 0; passes < kMaxPasses; ++passes) {
    state.foundCount = 0;
    state.rowsSeen = 0;
    state.full = false;
    // A table that cannot be opened removes nothing more; the client is stopped all the same.
    if (forEachIfInet6Addr("eth1", false, collectAddress, &state) < 0) break;
    if (!takeRead(&state, &command)) break;
  }
  [[maybe_unused]] int stopped = system("killall dhcp6c");
  sendSetReply(conn, route, kWaitNone);
  return 0;
}
