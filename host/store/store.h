// The configuration store's working copy (store.cc) and its file form (store_format.cc). The
// working copy lives in memory; the apply sequence's committer, a forked copy of the host,
// writes its snapshot to the file (store_commit.h).
//
// File: JSON, {"generation": N, "items": {"MIB_...": value, ...}}. Every write of the working
// copy raises its generation, so that a commit can tell a newer snapshot from an older one.
#ifndef IPV6_HOST_STORE_STORE_H_
#define IPV6_HOST_STORE_STORE_H_

#include <stdint.h>

#include <map>
#include <string>

#include "host/store/store_format.h"

namespace devhost {

class Store {
 public:
  // Every item at its factory default (store_defaults.cc), generation 0.
  Store();

  // apmib_get: copies the value into |buf| (an int, a text with its terminator, or the whole
  // record). False for an unknown id; |buf| is then untouched.
  bool get(int id, void *buf) const;
  // apmib_set: takes the value from |buf|. False, with nothing changed, for an unknown id or a
  // text that does not fit the item with its terminator.
  bool set(int id, const void *buf);

  // Null for an unknown id.
  const Value *value(int id) const;
  const std::map<int, Value> &values() const { return values_; }
  // Sets a value in its stored form (for defaults and tests); raises the generation.
  void put(int id, const Value &value);
  int32_t getInt(int id) const;

  int64_t generation() const { return generation_; }
  // Makes the generation at least |floor|. A host seeds it from the clock at start, so that a
  // commit still pending from an earlier run never counts as newer than this run's saves.
  void raiseGeneration(int64_t floor) {
    if (generation_ < floor) generation_ = floor;
  }

  // The whole file text, formatted for reading.
  std::string toFileText() const;
  // Replaces the working copy with the file at |path|: items the file leaves out keep their
  // factory default. False, with the working copy untouched, and |error| naming the item for
  // an unknown name, a wrong kind, an out-of-range number or an over-long text.
  bool loadFile(const std::string &path, std::string *error);

 private:
  std::map<int, Value> values_;
  int64_t generation_ = 0;
};

void applyFactoryDefaults(Store *store);

// The highest generation a store file holds exactly (2^53 - 1: JSON numbers are doubles to
// most readers); a file above it is refused, and so is a commit of a snapshot above it.
constexpr int64_t kMaxGeneration = (int64_t{1} << 53) - 1;
// A store file holds a few kilobytes; one over this is refused rather than read whole.
constexpr size_t kMaxStoreFileBytes = 1024 * 1024;

// The generation the file at |path| holds; -1 when it is missing or unreadable.
int64_t storeFileGeneration(const std::string &path);

}  // namespace devhost

#endif  // IPV6_HOST_STORE_STORE_H_
