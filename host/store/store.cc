/*
 * Holds the working copy as a map from item id to raw value bytes. The item catalogue decides how
 * get and set convert: a text is stored without its terminator, which get adds back, and other
 * kinds take exactly their catalogue size. Both set and put raise the generation, which a commit
 * compares with the file's.
 */
#include "host/store/store.h"

#include <string.h>

namespace devhost {

Store::Store() {
  applyFactoryDefaults(this);
  // Each put of a default raised the generation.
  generation_ = 0;
}

bool Store::get(int id, void *buf) const {
  const MibItem *item = findMibItem(id);
  auto it = values_.find(id);
  if (item == nullptr || it == values_.end() || buf == nullptr) return false;
  const Value &v = it->second;
  if (item->kind == MibKind::kText) {
    // An empty text's vector may hold no storage at all, and memcpy must not see its null.
    if (!v.empty()) memcpy(buf, v.data(), v.size());
    static_cast<char *>(buf)[v.size()] = '\0';
  } else {
    memcpy(buf, v.data(), item->size);
  }
  return true;
}

bool Store::set(int id, const void *buf) {
  const MibItem *item = findMibItem(id);
  if (item == nullptr || buf == nullptr) return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(buf);
  if (item->kind == MibKind::kText) {
    size_t n = strnlen(static_cast<const char *>(buf), item->size);
    // A size of 16 takes 15 characters at most.
    if (n >= item->size) return false;
    values_[id] = Value(bytes, bytes + n);
  } else {
    values_[id] = Value(bytes, bytes + item->size);
  }
  ++generation_;
  return true;
}

const Value *Store::value(int id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

void Store::put(int id, const Value &value) {
  values_[id] = value;
  ++generation_;
}

int32_t Store::getInt(int id) const {
  int32_t v = 0;
  const Value *stored = value(id);
  if (stored != nullptr && stored->size() == 4) memcpy(&v, stored->data(), 4);
  return v;
}

}  // namespace devhost
