/*
 * Translates between stored value bytes and JSON, led by the item catalogue and the record
 * layouts. Writing goes from toFileText through valueToJson to recordToJson and fieldToJson, which
 * call each other for nested entries; reading takes the mirrored way down from loadFile through
 * valueFromJson. The readers stop at the first problem and put the path of the offending value in
 * the error. loadFile fills a separate Store and takes it over only once the whole file has
 * passed. describeValue uses the same field conversion to list a value as pairs of path and JSON
 * text.
 */
#include "host/store/store_format.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "host/common/files.h"
#include "host/common/text.h"
#include "host/store/store.h"

namespace devhost {
namespace {

// Little-endian: the last byte is shifted in first, so the bytes 34 12 give 0x1234. Going byte by
// byte, it needs no alignment of |p|.
uint64_t readUnsigned(const uint8_t *p, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

void writeUnsigned(uint8_t *p, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies the bits rather than converting the number: FF FF FF FF is 4294967295 unsigned and comes
// out as -1.
int32_t readSigned32(const uint8_t *p) {
  uint32_t u = static_cast<uint32_t>(readUnsigned(p, 4));
  int32_t s;
  memcpy(&s, &u, 4);
  return s;
}

// A text field without its terminator is cut to width - 1, the most a reader can take back.
std::string fieldText(const uint8_t *p, size_t width) {
  // strnlen stops at the field's end. A 16-byte field with no NUL in it gives 15 characters, which
  // readText accepts back, as it counts the terminator.
  size_t n = strnlen(reinterpret_cast<const char *>(p), width);
  if (n == width) n = width - 1;
  return std::string(reinterpret_cast<const char *>(p), n);
}

std::string groupsText(const uint8_t *p) {
  // Eight groups of four digits and seven colons make 39 characters, plus the terminator.
  char out[40];
  snprintf(
      out, sizeof out, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x",
      static_cast<unsigned>(readUnsigned(p, 2)), static_cast<unsigned>(readUnsigned(p + 2, 2)),
      static_cast<unsigned>(readUnsigned(p + 4, 2)), static_cast<unsigned>(readUnsigned(p + 6, 2)),
      static_cast<unsigned>(readUnsigned(p + 8, 2)), static_cast<unsigned>(readUnsigned(p + 10, 2)),
      static_cast<unsigned>(readUnsigned(p + 12, 2)),
      static_cast<unsigned>(readUnsigned(p + 14, 2)));
  return out;
}

std::string numberText(double v) {
  char out[64];
  // The bound keeps the cast within long long, which ends near 9.2e18. Fractions and larger
  // numbers are printed with %g, so 1500 gives "1500" and 1.5 gives "1.5".
  if (v == floor(v) && fabs(v) < 1e18) {
    snprintf(out, sizeof out, "%lld", static_cast<long long>(v));
  } else {
    snprintf(out, sizeof out, "%g", v);
  }
  return out;
}

const char *jsonKindName(const cJSON *json) {
  if (cJSON_IsNumber(json)) return "a number";
  if (cJSON_IsString(json)) return "a string";
  if (cJSON_IsBool(json)) return "a boolean";
  if (cJSON_IsNull(json)) return "null";
  if (cJSON_IsArray(json)) return "an array";
  if (cJSON_IsObject(json)) return "an object";
  return "something else";
}

// |path| serves only the error text, and |out| is written only on success.
bool readWholeNumber(const cJSON *json, double lo, double hi, const std::string &path,
                     long long *out, std::string *error) {
  if (!cJSON_IsNumber(json)) {
    *error = path + ": expected a whole number, found " + jsonKindName(json);
    return false;
  }
  double v = json->valuedouble;
  if (v != floor(v)) {
    *error = path + ": " + numberText(v) + " is not a whole number";
    return false;
  }
  // The range is checked before the cast, which is undefined for a double that long long cannot
  // hold. An infinite number equals its own floor, so it passes the test above and is stopped
  // here.
  if (v < lo || v > hi) {
    *error = path + ": " + numberText(v) + " is out of range (" + numberText(lo) + " to " +
             numberText(hi) + ")";
    return false;
  }
  *out = static_cast<long long>(v);
  return true;
}

// |capacity| includes the terminator, so 16 allows 15. The count is in bytes of UTF-8: an accented
// letter usually takes two.
bool readText(const cJSON *json, size_t capacity, const std::string &path, std::string *out,
              std::string *error) {
  if (!cJSON_IsString(json)) {
    *error = path + ": expected a string, found " + jsonKindName(json);
    return false;
  }
  std::string text = json->valuestring;
  if (text.size() + 1 > capacity) {
    *error = path + ": text of " + std::to_string(text.size()) +
             " characters does not fit (at most " + std::to_string(capacity - 1) + ")";
    return false;
  }
  *out = text;
  return true;
}

// A stored text is any bytes but NUL, while a JSON file holds only UTF-8: a text that is not
// UTF-8 is written as {"hex": "..."}, its bytes in hexadecimal, so that the file stays valid
// for any reader and gives back every byte.
cJSON *textToJson(const std::string &text) {
  if (isValidUtf8(text)) return cJSON_CreateString(text.c_str());
  cJSON *object = cJSON_CreateObject();
  std::string hex = hexText(reinterpret_cast<const unsigned char *>(text.data()), text.size());
  cJSON_AddItemToObject(object, "hex", cJSON_CreateString(hex.c_str()));
  return object;
}

// The two forms textToJson writes; a string may also hold bytes that are not UTF-8, as files
// written before the hexadecimal form did.
bool readStoredText(const cJSON *json, size_t capacity, const std::string &path, std::string *out,
                    std::string *error) {
  // Anything but an object goes to readText, which accepts a string and names the kind of whatever
  // else it finds. An object must hold one string member called "hex" and nothing more.
  if (!cJSON_IsObject(json)) return readText(json, capacity, path, out, error);
  const cJSON *hex = json->child;
  if (hex == nullptr || hex->next != nullptr || strcmp(hex->string, "hex") != 0 ||
      !cJSON_IsString(hex)) {
    *error = path + ": expected a string or {\"hex\": \"...\"}";
    return false;
  }
  std::string digits = hex->valuestring;
  std::string text;
  // Stops at the first pair that is not hexadecimal; the length test below then notices the
  // missing bytes. "c3g1" gives one byte where two are due, and "c3a" is refused for its odd
  // length.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    int high = hexDigitValue(digits[i]);
    int low = hexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) break;
    text += static_cast<char>(high * 16 + low);
  }
  if (digits.size() % 2 != 0 || text.size() != digits.size() / 2) {
    *error = path + ".hex: \"" + digits + "\" is not hexadecimal, two digits a byte";
    return false;
  }
  // A text's readers stop at the first NUL, so one inside it would hide the rest.
  if (text.find('\0') != std::string::npos) {
    *error = path + ".hex: a text holds no NUL byte (00)";
    return false;
  }
  // Measured on the decoded bytes, not on the digits: 30 digits are 15 bytes and fit a capacity of
  // 16.
  if (text.size() + 1 > capacity) {
    *error = path + ": text of " + std::to_string(text.size()) +
             " characters does not fit (at most " + std::to_string(capacity - 1) + ")";
    return false;
  }
  *out = text;
  return true;
}

cJSON *recordToJson(const RecordLayout &layout, const uint8_t *base);

// The caller owns the returned node, and either hands it to a parent node or deletes it. The
// numbers are at most 32 bits wide where they are signed, which a double holds exactly.
cJSON *fieldToJson(const RecordField &f, const uint8_t *p) {
  switch (f.kind) {
    case FieldKind::kU8:
    case FieldKind::kU16:
    case FieldKind::kU32:
      return cJSON_CreateNumber(static_cast<double>(readUnsigned(p, f.width)));
    case FieldKind::kI32:
      return cJSON_CreateNumber(static_cast<double>(readSigned32(p)));
    case FieldKind::kText:
      return textToJson(fieldText(p, f.width));
    case FieldKind::kGroups:
      return cJSON_CreateString(groupsText(p).c_str());
    case FieldKind::kHex:
      return cJSON_CreateString(hexText(p, f.width).c_str());
    // For entries, |width| is the size of one entry and |count| how many there are, so entry 2
    // starts at p + 2 * width.
    case FieldKind::kEntries: {
      cJSON *array = cJSON_CreateArray();
      for (size_t i = 0; i < f.count; ++i) {
        cJSON_AddItemToArray(array, recordToJson(*f.nested, p + i * f.width));
      }
      return array;
    }
  }
  return cJSON_CreateNull();
}

// Offsets are not checked against a length, so |base| must cover the whole record. valueToJson and
// describeValue bring their copy to the item's size first.
cJSON *recordToJson(const RecordLayout &layout, const uint8_t *base) {
  cJSON *object = cJSON_CreateObject();
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField &f = layout.fields[i];
    cJSON_AddItemToObject(object, f.name, fieldToJson(f, base + f.offset));
  }
  return object;
}

bool recordFromJson(const RecordLayout &layout, const cJSON *json, uint8_t *base,
                    const std::string &path, std::string *error);

// Writes the field at |p| in the form fieldToJson reads. When a later entry of an array is
// refused, the earlier ones are already written, so the caller has to work on a copy, as
// valueFromJson does.
bool fieldFromJson(const RecordField &f, const cJSON *json, uint8_t *p, const std::string &path,
                   std::string *error) {
  long long n = 0;
  std::string text;
  switch (f.kind) {
    case FieldKind::kU8:
    case FieldKind::kU16:
    case FieldKind::kU32: {
      // The largest number the width holds: 255 for one byte, 65535 for two.
      double hi = static_cast<double>((1ull << (8 * f.width)) - 1);
      if (!readWholeNumber(json, 0, hi, path, &n, error)) return false;
      writeUnsigned(p, f.width, static_cast<uint64_t>(n));
      return true;
    }
    case FieldKind::kI32:
      if (!readWholeNumber(json, INT32_MIN, INT32_MAX, path, &n, error)) return false;
      writeUnsigned(p, 4, static_cast<uint32_t>(static_cast<int32_t>(n)));
      return true;
    case FieldKind::kText:
      if (!readStoredText(json, f.width, path, &text, error)) return false;
      // Clearing first removes the tail of a longer earlier text. It also supplies the terminator,
      // as the new text is at most width - 1 bytes long.
      memset(p, 0, f.width);
      memcpy(p, text.data(), text.size());
      return true;
    case FieldKind::kGroups: {
      // 64 is only a loose bound, more than an IPv6 address needs in text form; inet_pton decides
      // what is valid.
      if (!readText(json, 64, path, &text, error)) return false;
      // In network order: an address starting 2001: has 20 01 here, and its first group goes into
      // the store as 01 20.
      uint8_t bytes[16];
      if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) {
        *error = path + ": \"" + text + "\" is not an IPv6 address";
        return false;
      }
      // The store keeps each group as a little-endian number, not in network order.
      for (int g = 0; g < 8; ++g)
        writeUnsigned(p + 2 * g, 2, (bytes[2 * g] << 8) | bytes[2 * g + 1]);
      return true;
    }
    case FieldKind::kHex: {
      // The capacity leaves room for a terminator, so this call refuses a text that is too long
      // and the next test one that is too short.
      if (!readText(json, 2 * f.width + 1, path, &text, error)) return false;
      if (text.size() != 2 * f.width) {
        *error = path + ": expected " + std::to_string(2 * f.width) + " hexadecimal digits";
        return false;
      }
      for (size_t i = 0; i < f.width; ++i) {
        int hi = hexDigitValue(text[2 * i]);
        int lo = hexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          *error = path + ": \"" + text + "\" is not hexadecimal";
          return false;
        }
        p[i] = static_cast<uint8_t>(hi * 16 + lo);
      }
      return true;
    }
    case FieldKind::kEntries: {
      // Entries are matched by position, so the array must be complete, while a record may leave
      // out fields.
      if (!cJSON_IsArray(json) || cJSON_GetArraySize(json) != static_cast<int>(f.count)) {
        *error = path + ": expected an array of " + std::to_string(f.count) + " objects";
        return false;
      }
      for (size_t i = 0; i < f.count; ++i) {
        std::string entryPath = path + "[" + std::to_string(i) + "]";
        if (!recordFromJson(*f.nested, cJSON_GetArrayItem(json, static_cast<int>(i)),
                            p + i * f.width, entryPath, error)) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// Writes only the fields that |json| names, so the others keep what |base| held before the call. A
// refusal can come after some fields were written.
bool recordFromJson(const RecordLayout &layout, const cJSON *json, uint8_t *base,
                    const std::string &path, std::string *error) {
  if (!cJSON_IsObject(json)) {
    *error = path + ": expected an object of " + layout.typeName + " fields, found " +
             jsonKindName(json);
    return false;
  }
  for (const cJSON *member = json->child; member != nullptr; member = member->next) {
    const RecordField *field = nullptr;
    for (size_t i = 0; i < layout.fieldCount; ++i) {
      if (strcmp(layout.fields[i].name, member->string) == 0) field = &layout.fields[i];
    }
    if (field == nullptr) {
      *error = path + ": " + layout.typeName + " has no field \"" + member->string + "\"";
      return false;
    }
    // cJSON keeps both members of a repeated name. Comparing each member with those before it
    // refuses the second, where otherwise the later value would silently win.
    for (const cJSON *other = json->child; other != member; other = other->next) {
      if (strcmp(other->string, member->string) == 0) {
        *error = path + ": field \"" + member->string + "\" given twice";
        return false;
      }
    }
    if (!fieldFromJson(*field, member, base + field->offset, path + "." + field->name, error)) {
      return false;
    }
  }
  return true;
}

// Walks down to the single fields and appends one pair for each: field b in the second entry of
// field a gets the path "a[1].b". The value is JSON text, so a string keeps its quotes.
void describeRecord(const RecordLayout &layout, const uint8_t *base, const std::string &prefix,
                    std::vector<std::pair<std::string, std::string>> *out) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField &f = layout.fields[i];
    std::string path = prefix.empty() ? f.name : prefix + "." + f.name;
    const uint8_t *p = base + f.offset;
    if (f.kind == FieldKind::kEntries) {
      for (size_t k = 0; k < f.count; ++k) {
        describeRecord(*f.nested, p + k * f.width, path + "[" + std::to_string(k) + "]", out);
      }
      continue;
    }
    cJSON *json = fieldToJson(f, p);
    char *printed = cJSON_PrintUnformatted(json);
    // cJSON returns null when it cannot print, and a std::string must not be built from null.
    out->emplace_back(path, printed == nullptr ? "?" : printed);
    free(printed);
    cJSON_Delete(json);
  }
}

bool readWholeFile(const std::string &path, std::string *out, std::string *error) {
  int fd = openRegularFile(path, O_RDONLY, error, true);
  if (fd < 0) return false;
  out->clear();
  // One byte more than the limit tells a file over it, whatever its size said at the open.
  bool ok = readFromStart(fd, kMaxStoreFileBytes + 1, out);
  if (!ok) *error = path + ": " + strerror(errno);
  // Closed only after the message is made, since close may change errno.
  close(fd);
  // A file of exactly the limit passes; the one extra byte asked for above is what shows a longer
  // one.
  if (ok && out->size() > kMaxStoreFileBytes) {
    *error = path + " is over " + std::to_string(kMaxStoreFileBytes) +
             " bytes, far more than a store file holds";
    ok = false;
  }
  return ok;
}

}  // namespace

// Needs the exact name, case included. The result points into the catalogue itself, so the caller
// does not free it.
const MibItem *findItem(const std::string &name) {
  for (const MibItem &item : kMibCatalogue) {
    if (name == item.name) return &item;
  }
  return nullptr;
}

cJSON *valueToJson(const MibItem &item, const Value &value) {
  switch (item.kind) {
    case MibKind::kInt:
      // A value that is not four bytes long is written as 0, the same number getInt gives for it.
      return cJSON_CreateNumber(value.size() == 4 ? readSigned32(value.data()) : 0);
    case MibKind::kText:
      return textToJson(std::string(value.begin(), value.end()));
    case MibKind::kRecord: {
      // The layout's offsets reach over the item's full size, so a shorter value is filled up with
      // zeros in a copy before it is read.
      Value whole = value;
      whole.resize(item.size, 0);
      return recordToJson(*item.layout, whole.data());
    }
  }
  return cJSON_CreateNull();
}

// For a record, |value| is input as well as output: fields the JSON leaves out are taken from it.
// It changes only on success, whichever the kind.
bool valueFromJson(const MibItem &item, const cJSON *json, Value *value, std::string *error) {
  std::string path = item.name;
  switch (item.kind) {
    case MibKind::kInt: {
      long long n = 0;
      if (!readWholeNumber(json, INT32_MIN, INT32_MAX, path, &n, error)) return false;
      value->assign(4, 0);
      writeUnsigned(value->data(), 4, static_cast<uint32_t>(static_cast<int32_t>(n)));
      return true;
    }
    case MibKind::kText: {
      std::string text;
      if (!readStoredText(json, item.size, path, &text, error)) return false;
      value->assign(text.begin(), text.end());
      return true;
    }
    case MibKind::kRecord: {
      // Parsing into a copy keeps a half-read record out of |value| when a later field is refused.
      Value whole = *value;
      whole.resize(item.size, 0);
      if (!recordFromJson(*item.layout, json, whole.data(), path, error)) return false;
      *value = whole;
      return true;
    }
  }
  return false;
}

// A record gives one pair for each single field. A number or text gives one pair with an empty
// path, as the item itself is the value.
std::vector<std::pair<std::string, std::string>> describeValue(const MibItem &item,
                                                               const Value &value) {
  std::vector<std::pair<std::string, std::string>> out;
  if (item.kind == MibKind::kRecord) {
    Value whole = value;
    whole.resize(item.size, 0);
    describeRecord(*item.layout, whole.data(), "", &out);
    return out;
  }
  cJSON *json = valueToJson(item, value);
  char *printed = cJSON_PrintUnformatted(json);
  out.emplace_back("", printed == nullptr ? "?" : printed);
  free(printed);
  cJSON_Delete(json);
  return out;
}

std::string Store::toFileText() const {
  cJSON *root = cJSON_CreateObject();
  // Printed as the whole number it is: cJSON prints a double with 15 significant digits
  // whenever those read back within its tolerance, which drops the last digits of a large one.
  cJSON_AddItemToObject(root, "generation", cJSON_CreateRaw(std::to_string(generation_).c_str()));
  cJSON *items = cJSON_CreateObject();
  // Follows the catalogue and not the map, so the order in the file is the catalogue's, and an id
  // the catalogue lacks is not written.
  for (const MibItem &item : kMibCatalogue) {
    auto it = values_.find(item.id);
    if (it != values_.end()) cJSON_AddItemToObject(items, item.name, valueToJson(item, it->second));
  }
  cJSON_AddItemToObject(root, "items", items);
  char *printed = cJSON_Print(root);
  std::string text = printed == nullptr ? "" : printed;
  free(printed);
  cJSON_Delete(root);
  return text + "\n";
}

bool Store::loadFile(const std::string &path, std::string *error) {
  std::string text;
  if (!readWholeFile(path, &text, error)) return false;
  cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
  if (root == nullptr) {
    const char *at = cJSON_GetErrorPtr();
    size_t offset = at == nullptr ? 0 : static_cast<size_t>(at - text.data());
    if (offset > text.size()) offset = 0;
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    *error = path + ": not valid JSON (near line " + std::to_string(line) + ")";
    return false;
  }
  Store loaded;
  bool ok = true;
  bool sawGeneration = false;
  bool sawItems = false;
  if (!cJSON_IsObject(root)) {
    *error = path + ": expected an object with \"generation\" and \"items\"";
    ok = false;
  }
  // The two keys may come in either order. Once |ok| is false the loop ends, so the first
  // refusal's message stands.
  for (const cJSON *member = ok ? root->child : nullptr; ok && member != nullptr;
       member = member->next) {
    if (strcmp(member->string, "generation") == 0) {
      double g = member->valuedouble;
      // The range comes first: converting a double beyond int64_t is undefined.
      // Above 2^53 - 1 a JSON number no longer holds every whole number: a generation read
      // back could differ from the one written.
      if (!cJSON_IsNumber(member) || !(g >= 0 && g <= static_cast<double>(kMaxGeneration)) ||
          g != static_cast<double>(static_cast<int64_t>(g))) {
        *error = path + ": \"generation\" must be a whole number from 0 to " +
                 std::to_string(kMaxGeneration) + " (2^53 - 1)";
        ok = false;
        break;
      }
      // Assigned directly, and the items below go into the map without put, so the generation
      // stays the file's own number.
      loaded.generation_ = static_cast<int64_t>(g);
      sawGeneration = true;
    } else if (strcmp(member->string, "items") == 0) {
      sawItems = true;
      if (!cJSON_IsObject(member)) {
        *error = path + ": \"items\" must be an object";
        ok = false;
        break;
      }
      for (const cJSON *entry = member->child; ok && entry != nullptr; entry = entry->next) {
        const MibItem *item = findItem(entry->string);
        if (item == nullptr) {
          *error = path + ": unknown item \"" + entry->string + "\"";
          ok = false;
          break;
        }
        // Checked before the value is read, since a second record would otherwise be laid over the
        // first one's fields.
        for (const cJSON *other = member->child; other != entry; other = other->next) {
          if (strcmp(other->string, entry->string) == 0) {
            *error = path + ": item " + entry->string + " given twice";
            ok = false;
          }
        }
        std::string why;
        // The map entry already holds the factory default, so a record that gives only some of its
        // fields keeps the default for the rest.
        if (ok && !valueFromJson(*item, entry, &loaded.values_[item->id], &why)) {
          *error = path + ": " + why;
          ok = false;
        }
      }
    } else {
      *error =
          path + ": unknown key \"" + member->string + "\" (expected \"generation\" and \"items\")";
      ok = false;
    }
  }
  // With both keys missing, the message names "generation".
  if (ok && (!sawGeneration || !sawItems)) {
    *error = path + ": missing \"" + (sawGeneration ? "items" : "generation") + "\"";
    ok = false;
  }
  // The tree owns the names quoted in the messages, so it goes only after they are built.
  cJSON_Delete(root);
  if (!ok) return false;
  *this = loaded;
  return true;
}

// Looks at the generation alone, so a file with a bad item still counts with its number. The -1 is
// below any generation a Store starts from, so even a snapshot at 0 is newer than a missing file.
int64_t storeFileGeneration(const std::string &path) {
  std::string text;
  std::string error;
  if (!readWholeFile(path, &text, &error)) return -1;
  cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
  int64_t generation = -1;
  // Text that does not parse leaves |root| null. cJSON's lookup, number test and delete all accept
  // null, so that case ends in -1 as well.
  const cJSON *g = cJSON_GetObjectItemCaseSensitive(root, "generation");
  if (cJSON_IsNumber(g) && g->valuedouble >= 0 &&
      g->valuedouble <= static_cast<double>(kMaxGeneration)) {
    generation = static_cast<int64_t>(g->valuedouble);
  }
  cJSON_Delete(root);
  return generation;
}

}  // namespace devhost
