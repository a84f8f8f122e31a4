// In-memory configuration store of the test platform.
#include <string.h>

#include <algorithm>

#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace tp {
namespace {

struct Store {
  std::map<int, std::vector<uint8_t>> values;
  std::set<int> failGets;
  std::set<int> failSets;
  std::vector<StoreOp> ops;
};

Store &store() {
  static Store s;
  return s;
}

}  // namespace

const std::vector<ItemInfo> &catalogue() {
  static const std::vector<ItemInfo> items(std::begin(kMibCatalogue), std::end(kMibCatalogue));
  return items;
}

// The pointer stays valid because the catalogue is built once and not changed; null means the id
// is not in it.
const ItemInfo *itemInfo(int id) {
  for (const ItemInfo &item : catalogue()) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Gives each catalogue item a zero value of its full size, which apmib_get() relies on when it
// copies value.size() bytes out. Armed failures and the log are cleared too.
void storeReset() {
  Store &s = store();
  s.values.clear();
  for (const ItemInfo &item : catalogue()) s.values[item.id] = std::vector<uint8_t>(item.size, 0);
  s.failGets.clear();
  s.failSets.clear();
  s.ops.clear();
}

// Puts a value in without logging it or looking at failSets. Shorter input is padded with zeros,
// longer input is cut at the item's size.
void setBytes(int id, const std::vector<uint8_t> &bytes) {
  const ItemInfo *item = itemInfo(id);
  ASSERT_NE(item, nullptr) << "unknown item " << id;
  std::vector<uint8_t> value(item->size, 0);
  memcpy(value.data(), bytes.data(), std::min(bytes.size(), item->size));
  store().values[id] = value;
}

std::vector<uint8_t> getBytes(int id) {
  return store().values[id];
}

void setInt(int id, int32_t value) {
  std::vector<uint8_t> bytes(4);
  memcpy(bytes.data(), &value, 4);
  setBytes(id, bytes);
}

int32_t getInt(int id) {
  int32_t value = 0;
  std::vector<uint8_t> bytes = getBytes(id);
  memcpy(&value, bytes.data(), std::min<size_t>(4, bytes.size()));
  return value;
}

// A text as long as the item or longer loses its terminator in setBytes(), so getText() bounds its
// search by the item's width.
void setText(int id, const std::string &text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  setBytes(id, bytes);
}

std::string getText(int id) {
  std::vector<uint8_t> bytes = getBytes(id);
  return std::string(reinterpret_cast<const char *>(bytes.data()),
                     strnlen(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

void failGet(int id) {
  store().failGets.insert(id);
}
void failSet(int id) {
  store().failSets.insert(id);
}

const std::vector<StoreOp> &storeOps() {
  return store().ops;
}

std::vector<int> writtenIds() {
  std::vector<int> ids;
  for (const StoreOp &op : store().ops) {
    if (op.isSet && op.ok) ids.push_back(op.id);
  }
  return ids;
}

}  // namespace tp

// A failure returns 0 and leaves |buf| as the caller had it, so the caller's own initial bytes
// survive.
extern "C" int apmib_get(int id, void *buf) {
  tp::Store &s = tp::store();
  const tp::ItemInfo *item = tp::itemInfo(id);
  if (item == nullptr || s.failGets.count(id) != 0) {
    s.ops.push_back({false, id, {}, false});
    return 0;
  }
  const std::vector<uint8_t> &value = s.values[id];
  // Text is copied up to its terminator, so the rest of the caller's buffer keeps its old bytes;
  // the log below holds the value at full width.
  if (item->kind == tp::Kind::kText) {
    size_t len = strnlen(reinterpret_cast<const char *>(value.data()), value.size());
    memcpy(buf, value.data(), len);
    static_cast<char *>(buf)[len] = '\0';
  } else {
    memcpy(buf, value.data(), value.size());
  }
  s.ops.push_back({false, id, value, true});
  return 1;
}

extern "C" int apmib_set(int id, void *buf) {
  tp::Store &s = tp::store();
  const tp::ItemInfo *item = tp::itemInfo(id);
  std::vector<uint8_t> bytes;
  if (item != nullptr) {
    if (item->kind == tp::Kind::kText) {
      const char *text = static_cast<const char *>(buf);
      size_t len = strlen(text);
      bytes.assign(text, text + len);
      bytes.push_back(0);
      // The terminator counts: an item of size 16 takes 15 characters, and 16 are refused whole
      // rather than cut.
      if (len + 1 > item->size) {
        s.ops.push_back({true, id, bytes, false});
        return 0;
      }
    } else {
      const uint8_t *p = static_cast<const uint8_t *>(buf);
      bytes.assign(p, p + item->size);
    }
  }
  if (item == nullptr || s.failSets.count(id) != 0) {
    s.ops.push_back({true, id, bytes, false});
    return 0;
  }
  // Starts from zeros, so a short text leaves no tail of a longer earlier one.
  std::vector<uint8_t> value(item->size, 0);
  memcpy(value.data(), bytes.data(), std::min(bytes.size(), item->size));
  s.values[id] = value;
  s.ops.push_back({true, id, bytes, true});
  return 1;
}
