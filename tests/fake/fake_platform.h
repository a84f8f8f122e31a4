// The stand-in platform of the unit tests, the dlopen test, the fuzz targets and the benchmark:
// one configuration store over the item catalogue and one recording host, which together
// define every platform function the module calls. Each program adds only its own interposers
// (fork, system) and its own way of reading what was recorded.
//
// The store follows the rules the development host's store follows (tests/fake/store_cases.h
// holds the cases both must pass): an unknown id or a switched-off item fails with the buffer
// untouched; an integer hands over 4 bytes and a record its whole size; a text hands over its
// characters and one terminator, nothing after; a text that does not fit its capacity with the
// terminator is refused and the stored one kept.
//
// Nothing here allocates in the store; the host's recording does, and can be turned off.
#ifndef IPV6_TESTS_FAKE_FAKE_PLATFORM_H_
#define IPV6_TESTS_FAKE_FAKE_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/item_catalogue.h"
#include "platform/platform.h"

namespace fake {

// ---- Store ---------------------------------------------------------------------------------

// One apmib_get or apmib_set as the store saw it. |bytes| is what was handed over (set) or
// given back (get; none when the call failed), valid only during the observer's call.
struct StoreOp {
  bool isSet;
  int id;
  const uint8_t *bytes;
  size_t size;
  bool ok;  // what the call returned: true for nonzero
};
using StoreObserver = void (*)(const StoreOp &op, void *context);

// Every item to zeros, every switch off. The observer stays.
void storeReset();

// Called for every apmib_get and apmib_set, unknown ids and failed calls included, after the
// store has done its part. Null: nobody watches.
void setStoreObserver(StoreObserver observer, void *context);

// Makes apmib_get / apmib_set of |id| fail (return 0, buffer and store untouched).
void failGet(int id, bool fails = true);
void failSet(int id, bool fails = true);

// Makes apmib_get of text item |id| hand over all the item's stored bytes as they are, with no
// terminator of its own: the form of a store that keeps texts as fixed-width fields. Together
// with putBytes it shows how a reader copes with a text that fills its whole capacity.
void handOverRaw(int id, bool raw = true);

// The stored value of |id|: the item's size in bytes (kMaxMibValueSize at most). Null for an
// id the catalogue lacks.
const uint8_t *storedBytes(int id);

// Stores |size| bytes as the value of |id|, the rest of the item cleared; more bytes than the
// item holds are cut. Unlike apmib_set it takes any bytes, an unterminated text included.
// False for an unknown id.
bool putBytes(int id, const void *bytes, size_t size);

void putInt(int id, int32_t value);
int32_t storedInt(int id);
// Cut to the capacity less one, so it stays a terminated text.
void putText(int id, const std::string &text);
std::string storedText(int id);

inline bool putBytes(int id, const std::vector<uint8_t> &bytes) {
  return putBytes(id, bytes.data(), bytes.size());
}
// The stored value of |id| as the item's size in bytes; empty for an unknown id.
std::vector<uint8_t> storedValue(int id);

template <class Record>
void putRecord(int id, const Record &record) {
  putBytes(id, &record, sizeof record);
}
template <class Record>
Record storedRecord(int id) {
  Record record{};
  const uint8_t *bytes = storedBytes(id);
  if (bytes != nullptr) __builtin_memcpy(&record, bytes, sizeof record);
  return record;
}

// ---- Host ----------------------------------------------------------------------------------

// The request variables handed to a handler as its |vars|. |nulls| names variables for which
// websGetVar returns null whatever the default. A null |vars| is a request without variables.
struct Request {
  std::map<std::string, std::string> vars;
  std::set<std::string> nulls;
};

struct SetReply {
  void *conn;
  void *route;
  std::string wait;
  std::string reserv;
};
struct GetReply {
  void *conn;
  void *route;
  std::string json;
};

struct HostState {
  // Off: only |lastReply| and |replies| are kept, so that a long run costs no memory.
  bool recording = true;
  // "register NAME", "setReply WAIT", "getReply", "init ARG", "commit", in call order.
  std::vector<std::string> events;
  std::vector<SetReply> setReplies;
  std::vector<GetReply> getReplies;
  std::vector<std::pair<std::string, HandlerFn>> registrations;
  std::vector<std::string> varsRead;  // names in websGetVar order
  std::vector<std::string> linkStatusAsked;
  std::vector<std::string> hwaddrAsked;  // "IFNAME KIND"
  // Set: every websGetVar whose |vars| is another pointer is counted in |strayVars|.
  const void *expectedVars = nullptr;
  int strayVars = 0;

  std::string lastReply;  // the last set reply's wait text or get reply's JSON
  size_t replies = 0;

  int registerResult = 0;
  int setReplyResult = 0;
  std::map<std::string, int> linkStatus;  // by interface; others: |otherLinkStatus|
  int otherLinkStatus = 0;                // 0: up
  bool hwaddrOk = true;
  uint8_t hwaddr[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  std::string lanMac = "00:11:22:33:44:55";
  std::string wanMac = "00:11:22:33:44:56";
};
HostState &host();
void hostReset();

// Where apmib_update_web appends "pid=P type=T ms=M" lines, for a committer that runs in
// another process; empty: nowhere. A path of 511 bytes at most.
void setCommitLog(const char *path);
// Milliseconds of CLOCK_MONOTONIC, as in the commit log.
long long monotonicMs();

}  // namespace fake

#endif  // IPV6_TESTS_FAKE_FAKE_PLATFORM_H_
