// The stand-in store: one fixed slot per catalogue item.
#include <string.h>

#include "tests/fake/fake_platform.h"

namespace fake {
namespace {

// One item's state. The array has room for the largest value whichever item it serves, and the
// struct is plain data, so storeReset can clear value and flags with one memset.
struct Slot {
  uint8_t bytes[kMaxMibValueSize];
  bool failGet;
  bool failSet;
  bool raw;
};

struct Store {
  Slot slots[kMibCatalogueSize];
  StoreObserver observer;
  void *context;
};

// Being a function-local static, the store starts zeroed: empty values, no failures, no observer.
Store &store() {
  static Store s;
  return s;
}

Slot *slotOf(int id) {
  int index = mibIndex(id);
  return index < 0 ? nullptr : &store().slots[index];
}

// Passes the observer the pointer itself, not a copy: the caller's buffer, or null when no slot
// was used or a read failed.
int report(bool isSet, int id, const void *bytes, size_t size, bool ok) {
  Store &s = store();
  if (s.observer != nullptr) {
    s.observer({isSet, id, static_cast<const uint8_t *>(bytes), size, ok}, s.context);
  }
  return ok ? 1 : 0;
}

}  // namespace

// Clears values and flags but not the observer, which stays attached across resets.
void storeReset() {
  for (Slot &slot : store().slots) memset(&slot, 0, sizeof slot);
}

void setStoreObserver(StoreObserver observer, void *context) {
  store().observer = observer;
  store().context = context;
}

void failGet(int id, bool fails) {
  if (Slot *slot = slotOf(id)) slot->failGet = fails;
}

void failSet(int id, bool fails) {
  if (Slot *slot = slotOf(id)) slot->failSet = fails;
}

void handOverRaw(int id, bool raw) {
  if (Slot *slot = slotOf(id)) slot->raw = raw;
}

const uint8_t *storedBytes(int id) {
  Slot *slot = slotOf(id);
  return slot == nullptr ? nullptr : slot->bytes;
}

std::vector<uint8_t> storedValue(int id) {
  const MibItem *item = findMibItem(id);
  if (item == nullptr) return {};
  const uint8_t *bytes = storedBytes(id);
  return std::vector<uint8_t>(bytes, bytes + item->size);
}

bool putBytes(int id, const void *bytes, size_t size) {
  Slot *slot = slotOf(id);
  if (slot == nullptr) return false;
  size_t capacity = findMibItem(id)->size;
  // Clearing the whole slot first means a shorter value leaves no tail of the old one.
  memset(slot->bytes, 0, sizeof slot->bytes);
  memcpy(slot->bytes, bytes, size < capacity ? size : capacity);
  return true;
}

void putInt(int id, int32_t value) {
  putBytes(id, &value, sizeof value);
}

int32_t storedInt(int id) {
  int32_t value = 0;
  if (const uint8_t *bytes = storedBytes(id)) memcpy(&value, bytes, sizeof value);
  return value;
}

void putText(int id, const std::string &text) {
  const MibItem *item = findMibItem(id);
  if (item == nullptr) return;
  // At most size - 1 characters are stored, so the zero fill supplies the terminator: with a size
  // of 8, ten characters become seven and a zero.
  putBytes(id, text.data(), text.size() < item->size ? text.size() : item->size - 1);
}

std::string storedText(int id) {
  const MibItem *item = findMibItem(id);
  if (item == nullptr) return "";
  const char *text = reinterpret_cast<const char *>(storedBytes(id));
  return std::string(text, strnlen(text, item->size));
}

}  // namespace fake

extern "C" int apmib_get(int id, void *buf) {
  fake::Slot *slot = fake::slotOf(id);
  if (slot == nullptr || slot->failGet) return fake::report(false, id, nullptr, 0, false);
  const MibItem &item = *findMibItem(id);
  size_t size = item.size;
  if (item.kind == MibKind::kText && !slot->raw) {
    // The text and its terminator: a reader's bytes after it stay as they were.
    size = strnlen(reinterpret_cast<const char *>(slot->bytes), item.size - 1) + 1;
    // Bounding strnlen by size - 1 ends the text even if the slot holds no zero. For "::1" size is
    // 4: buf[3] gets the zero and three bytes are copied.
    static_cast<char *>(buf)[size - 1] = '\0';
    memcpy(buf, slot->bytes, size - 1);
  } else {
    memcpy(buf, slot->bytes, size);
  }
  return fake::report(false, id, buf, size, true);
}

extern "C" int apmib_set(int id, void *buf) {
  fake::Slot *slot = fake::slotOf(id);
  if (slot == nullptr) return fake::report(true, id, nullptr, 0, false);
  const MibItem &item = *findMibItem(id);
  size_t size = item.size;
  bool fits = true;
  if (item.kind == MibKind::kText) {
    size_t length = strnlen(static_cast<const char *>(buf), item.size);
    // With a size of 4, "abc" has length 3 and fits as four bytes; "abcd" reaches length 4 without
    // a terminator and is refused.
    fits = length < item.size;
    size = fits ? length + 1 : item.size;
  }
  bool ok = fits && !slot->failSet;
  if (ok) {
    memset(slot->bytes, 0, sizeof slot->bytes);
    memcpy(slot->bytes, buf, size);
  }
  // A refused write is reported too, with the caller's bytes and ok false, while the slot keeps
  // its old value.
  return fake::report(true, id, buf, size, ok);
}
