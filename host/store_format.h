// The store's items by name and kind, and the records' fields by name, so that the store file
// reads as settings rather than bytes. Layouts come from platform/items.h; this table only
// names them.
#ifndef IPV6_HOST_STORE_FORMAT_H_
#define IPV6_HOST_STORE_FORMAT_H_

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/item_catalogue.h"

namespace devhost {

using ItemKind = MibKind;

enum class FieldType {
  kU8,
  kU16,
  kU32,
  kI32,
  kText,     // NUL-terminated within |width| bytes
  kGroups,   // eight little-endian 16-bit groups, written as the full colon form
  kHex,      // opaque bytes, written as lowercase hexadecimal digits
  kEntries,  // |count| nested records of |nested|
};

struct RecordLayout;

struct FieldSpec {
  const char *name;
  size_t offset;
  size_t width;
  FieldType type;
  const RecordLayout *nested;
  size_t count;
};

struct RecordLayout {
  const char *typeName;
  size_t size;
  const FieldSpec *fields;
  size_t fieldCount;
};

struct ItemSpec {
  int id;
  const char *name;
  ItemKind kind;
  size_t size;  // 4 for integers, the capacity with the terminator for texts, the record size
  const RecordLayout *layout;
};

// Every item the module reads or writes, in id order.
const std::vector<ItemSpec> &itemCatalogue();
// Null when no item has that id or name.
const ItemSpec *findItem(int id);
const ItemSpec *findItem(const std::string &name);

// A value as the store holds it: the 4 bytes of an integer, the characters of a text without
// its terminator, or the whole record.
using Value = std::vector<uint8_t>;

// The JSON form of |value|: a number, a string or an object of named fields. Never null.
cJSON *valueToJson(const ItemSpec &item, const Value &value);

// Reads the JSON form of an item into |value|, which holds its current value: fields that the
// object leaves out keep it. Returns false with |error| naming the item and the field.
bool valueFromJson(const ItemSpec &item, const cJSON *json, Value *value, std::string *error);

// The value as (field path, display text) pairs; an integer or a text is one pair with an
// empty path. Used to show what a write changed.
std::vector<std::pair<std::string, std::string>> describeValue(const ItemSpec &item,
                                                               const Value &value);

}  // namespace devhost

#endif  // IPV6_HOST_STORE_FORMAT_H_
