// The store's items and the records' fields in the JSON forms of the store file, so that it
// reads as settings rather than bytes. Items and fields come from the catalogue in platform/.
#ifndef IPV6_HOST_STORE_STORE_FORMAT_H_
#define IPV6_HOST_STORE_STORE_FORMAT_H_

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/item_catalogue.h"

namespace devhost {

// Null when no item has that name.
const MibItem *findItem(const std::string &name);

// A value as the store holds it: the 4 bytes of an integer, the characters of a text without
// its terminator, or the whole record.
using Value = std::vector<uint8_t>;

// The JSON form of |value|: a number, a string or an object of named fields. Never null.
cJSON *valueToJson(const MibItem &item, const Value &value);

// Reads the JSON form of an item into |value|, which holds its current value: fields that the
// object leaves out keep it. Returns false with |error| naming the item and the field.
bool valueFromJson(const MibItem &item, const cJSON *json, Value *value, std::string *error);

// The value as (field path, display text) pairs; an integer or a text is one pair with an
// empty path. Used to show what a write changed.
std::vector<std::pair<std::string, std::string>> describeValue(const MibItem &item,
                                                               const Value &value);

}  // namespace devhost

#endif  // IPV6_HOST_STORE_STORE_FORMAT_H_
