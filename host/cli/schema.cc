// Built from the row tables the module compiles (the headers below), so that nothing here names
// a variable, a width or a key of its own: a row added, cut differently or renamed in a table
// shows in the export.
#include "host/cli/schema.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/item_catalogue.h"
#include "platform/record_fields.h"
#include "readouts/get_ipv6_cfg_rows.h"
#include "writers/set_dhcpv6s_cfg_rows.h"
#include "writers/set_ipv6_radvd_cfg_rows.h"
#include "writers/set_ipv6_wan_cfg_rows.h"

namespace devhost {
namespace {

// Null when the catalogue has no such id; the callers below test for that.
const MibItem *itemOf(int id) {
  for (const MibItem &item : kMibCatalogue) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// The names are part of the exported document, so renaming one changes what its readers see.
// kOrigin and kManualDns have none and give null, for which cJSON_AddStringToObject adds no
// member.
const char *wanConversion(wan_rows::Conversion c) {
  switch (c) {
    case wan_rows::kNumber:
      return "atoi";
    case wan_rows::kNumberOrKeep:
      return "atoi-or-keep";
    case wan_rows::kMinutes:
      return "minutes";
    case wan_rows::kDnsMode:
      return "dns-mode";
    case wan_rows::kRapidCommit:
      return "rapid-commit";
    case wan_rows::kDhcpMode:
      return "dhcp-mode";
    case wan_rows::kText:
      return "text";
    case wan_rows::kCheckedText:
      return "checked-text";
    case wan_rows::kPassword:
      return "password";
    case wan_rows::kOrigin:
    case wan_rows::kManualDns:
      break;
  }
  return nullptr;
}

const char *radvdConversion(radvd_rows::Conversion c) {
  switch (c) {
    case radvd_rows::kAtoi:
      return "atoi";
    case radvd_rows::kStrtoul:
      return "strtoul";
    case radvd_rows::kFlag:
      return "flag";
    case radvd_rows::kText:
      return "text";
    case radvd_rows::kPrefix:
      return "prefix";
  }
  // Reached only by a value that has no case above.
  return "?";
}

const char *dhcp6sCheck(dhcp6s_rows::Check c) {
  switch (c) {
    case dhcp6s_rows::kAddrList:
      return "address-list";
    case dhcp6s_rows::kIfName:
      return "interface-name";
    case dhcp6s_rows::kAddr:
      return "address";
  }
  return "?";
}

const char *cfgSource(cfg_rows::Source s) {
  switch (s) {
    case cfg_rows::kInt:
      return "int";
    case cfg_rows::kText:
      return "text";
    // A kHold row takes the value and a later kHeld row reports it, as keyOfItem pairs them; both
    // export as an integer.
    case cfg_rows::kHold:
    case cfg_rows::kHeld:
      return "int";
    case cfg_rows::kRecord:
      return "record";
    case cfg_rows::kUnsigned:
      return "unsigned";
    case cfg_rows::kSigned:
      return "signed";
    case cfg_rows::kField:
      return "field";
    case cfg_rows::kGroups:
      return "groups";
    case cfg_rows::kDuid:
      return "duid";
    case cfg_rows::kLinkType:
      return "link-type";
    case cfg_rows::kLanType:
      return "lan-type";
    case cfg_rows::kWanAddr:
      return "wan-address";
    case cfg_rows::kPassword:
      return "password";
  }
  return "?";
}

// "Record.member" for the field at |offset| of |layout|, descending into entries.
std::string fieldName(const RecordLayout &layout, size_t offset) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField &f = layout.fields[i];
    // This test comes before the plain one, so the offset where the array starts names a field of
    // entry 0 and not the array itself.
    if (f.kind == FieldKind::kEntries && offset >= f.offset &&
        offset < f.offset + f.width * f.count) {
      // With entries at offset 8, width 20 and count 2, offset 33 gives index 25 / 20 = 1 and 5
      // left over for the nested layout. The nested call returns "Type.member", and the substr
      // cuts "Type." off to leave "Record.array[1].member".
      size_t index = (offset - f.offset) / f.width;
      return std::string(layout.typeName) + "." + f.name + "[" + std::to_string(index) + "]." +
             fieldName(*f.nested, (offset - f.offset) % f.width)
                 .substr(strlen(f.nested->typeName) + 1);
    }
    if (f.offset == offset) return std::string(layout.typeName) + "." + f.name;
  }
  // No field starts at this offset, so the name falls back to the type and the number, such as
  // "Record+6".
  return std::string(layout.typeName) + "+" + std::to_string(offset);
}

const RecordLayout *layoutOf(cfg_rows::Place place) {
  // Places from kNoRecord on have no record and must not be used as an index into kPlaces.
  if (place >= cfg_rows::kNoRecord) return nullptr;
  const MibItem *item = itemOf(cfg_rows::kPlaces[place].id);
  return item != nullptr ? item->layout : nullptr;
}

// The readout's key for the integer or text |item|; the origin is held and reported later.
const char *keyOfItem(int id) {
  constexpr size_t count = sizeof cfg_rows::kRows / sizeof cfg_rows::kRows[0];
  for (size_t i = 0; i < count; ++i) {
    const cfg_rows::Row &row = cfg_rows::kRows[i];
    if (row.item != id || row.source == cfg_rows::kRecord) continue;
    // The search starts after the kHold row and takes the first kHeld row whatever its item, so
    // the order of the rows in the table matters. Without a kHeld row, the row's own key is tried.
    if (row.source == cfg_rows::kHold) {
      for (size_t j = i + 1; j < count; ++j) {
        if (cfg_rows::kRows[j].source == cfg_rows::kHeld) return cfg_rows::kRows[j].key;
      }
    }
    // A row without a key does not end the search; a later row for the same item may have one.
    if (row.key != nullptr) return row.key;
  }
  return nullptr;
}

// The readout's key for the field at |offset| of |place|'s record.
const char *keyOfField(cfg_rows::Place place, uint16_t offset) {
  for (const cfg_rows::Row &row : cfg_rows::kRows) {
    // Offsets repeat from record to record, so the place has to match as well.
    if (row.key == nullptr || row.record != place || row.offset != offset) continue;
    // Other sources do not count as the field's own key: a kLanType row names its field in
    // readoutRows but gives no key here.
    if (row.source == cfg_rows::kUnsigned || row.source == cfg_rows::kSigned ||
        row.source == cfg_rows::kField)
      return row.key;
  }
  return nullptr;
}

// Writes an explicit null for a missing text, so the member is present in each row and a reader
// can tell "none" from a misspelt name.
void addText(cJSON *object, const char *name, const char *text) {
  if (text != nullptr)
    cJSON_AddStringToObject(object, name, text);
  else
    cJSON_AddNullToObject(object, name);
}

cJSON *wanRows() {
  cJSON *rows = cJSON_CreateArray();
  auto add = [&](const wan_rows::Row &row) {
    if (row.variable == nullptr) return;
    const MibItem *item = itemOf(row.item);
    cJSON *r = cJSON_CreateObject();
    cJSON_AddStringToObject(r, "variable", row.variable);
    cJSON_AddStringToObject(r, "conversion", wanConversion(row.conversion));
    cJSON_AddStringToObject(r, "default", row.defaultText);
    // A width of 0 means that the catalogue has no such item.
    cJSON_AddNumberToObject(r, "width", item != nullptr ? static_cast<double>(item->size) : 0);
    addText(r, "item", item != nullptr ? item->name : nullptr);
    addText(r, "key", keyOfItem(row.item));
    cJSON_AddItemToArray(rows, r);
  };
  for (const wan_rows::Row &row : wan_rows::kWanRows) add(row);
  for (const wan_rows::Row &row : wan_rows::kPppoeRows) add(row);
  return rows;
}

cJSON *radvdRows() {
  cJSON *rows = cJSON_CreateArray();
  // Both this function and dhcp6sRows use the layout without a test, so their places must lead to
  // a catalogue item that has one.
  const RecordLayout *layout = layoutOf(cfg_rows::kRadvd);
  // |base| turns an offset within an entry into one within the record, which is what fieldName and
  // keyOfField expect. A negative |entry| marks a row of the record itself and leaves "entry" out.
  auto add = [&](const radvd_rows::Row &row, const std::string &variable, uint16_t base,
                 int entry) {
    uint16_t offset = static_cast<uint16_t>(base + row.offset);
    cJSON *r = cJSON_CreateObject();
    cJSON_AddStringToObject(r, "variable", variable.c_str());
    cJSON_AddStringToObject(r, "conversion", radvdConversion(row.conversion));
    cJSON_AddNumberToObject(r, "width", row.width);
    if (entry >= 0) cJSON_AddNumberToObject(r, "entry", entry);
    cJSON_AddStringToObject(r, "field", fieldName(*layout, offset).c_str());
    addText(r, "key", keyOfField(cfg_rows::kRadvd, offset));
    cJSON_AddItemToArray(rows, r);
  };
  for (const radvd_rows::Row &row : radvd_rows::kRecordRows) add(row, row.variable, 0, -1);
  // Indexed by the entry number |k| of the loop below; another entry needs its base here and a
  // higher bound there.
  const uint16_t bases[] = {cfg_rows::kEntry0, cfg_rows::kEntry1};
  for (int k = 0; k < 2; ++k) {
    for (const radvd_rows::Row &row : radvd_rows::kEntryRows) {
      // A row "X" becomes X0 and X1, but a kPrefix row is called Prefix for both entries, so only
      // "entry", "field" and "key" can tell those two apart.
      std::string variable = row.conversion == radvd_rows::kPrefix
                                 ? std::string("Prefix")
                                 : std::string(row.variable) + std::to_string(k);
      add(row, variable, bases[k], k);
    }
  }
  return rows;
}

cJSON *dhcp6sRows() {
  cJSON *rows = cJSON_CreateArray();
  const RecordLayout *layout = layoutOf(cfg_rows::kDhcp6s);
  for (const dhcp6s_rows::Row &row : dhcp6s_rows::kTextRows) {
    cJSON *r = cJSON_CreateObject();
    cJSON_AddStringToObject(r, "variable", row.variable);
    // These rows carry no conversion of their own, so it is fixed; what differs between them is
    // the check, which the JSON has and the Markdown table leaves out.
    cJSON_AddStringToObject(r, "conversion", "text");
    cJSON_AddStringToObject(r, "check", dhcp6sCheck(row.check));
    cJSON_AddNumberToObject(r, "width", row.width);
    cJSON_AddStringToObject(r, "field", fieldName(*layout, row.offset).c_str());
    addText(r, "key", keyOfField(cfg_rows::kDhcp6s, row.offset));
    cJSON_AddItemToArray(rows, r);
  }
  return rows;
}

cJSON *readoutRows() {
  cJSON *rows = cJSON_CreateArray();
  for (const cfg_rows::Row &row : cfg_rows::kRows) {
    // A row without a key puts nothing of its own in the reply, so it is left out here too.
    if (row.key == nullptr) continue;
    cJSON *r = cJSON_CreateObject();
    cJSON_AddStringToObject(r, "key", row.key);
    cJSON_AddStringToObject(r, "source", cfgSource(row.source));
    const RecordLayout *layout = layoutOf(row.record);
    bool field = row.source == cfg_rows::kUnsigned || row.source == cfg_rows::kSigned ||
                 row.source == cfg_rows::kField || row.source == cfg_rows::kLanType;
    // The table's width holds unless the source fixes one: 4 for kSigned, kInt and kLinkType, 1
    // for kLanType. If the result is 0, the member is left out and the Markdown shows a dash.
    unsigned width = row.width;
    if (row.source == cfg_rows::kSigned) width = 4;
    if (row.source == cfg_rows::kLanType) width = 1;
    const MibItem *item = row.item != 0 ? itemOf(row.item) : nullptr;
    if (row.source == cfg_rows::kInt || row.source == cfg_rows::kLinkType) width = 4;
    if (width != 0) cJSON_AddNumberToObject(r, "width", width);
    // A row gets "field" or "item", not both. The record wins: a single field by its full name,
    // kGroups by the record's type name alone, and the item only when neither applies.
    if (field && layout != nullptr) {
      cJSON_AddStringToObject(r, "field", fieldName(*layout, row.offset).c_str());
    } else if (row.source == cfg_rows::kGroups && layout != nullptr) {
      cJSON_AddStringToObject(r, "field", layout->typeName);
    } else if (item != nullptr) {
      cJSON_AddStringToObject(r, "item", item->name);
    }
    cJSON_AddItemToArray(rows, r);
  }
  return rows;
}

// Takes over |json| and deletes it, so the caller must not use it afterwards. If cJSON cannot
// print, the result is a lone newline.
std::string printed(cJSON *json) {
  char *text = cJSON_Print(json);
  std::string out = text != nullptr ? text : "";
  free(text);
  cJSON_Delete(json);
  return out + "\n";
}

// The caller owns the result: schemaJson hands it to printed, schemaMarkdown deletes it itself.
// The arrays belong to the document once added.
cJSON *document() {
  cJSON *doc = cJSON_CreateObject();
  cJSON *writers = cJSON_AddObjectToObject(doc, "writers");
  cJSON_AddItemToObject(writers, "setIPv6WanCfg", wanRows());
  cJSON_AddItemToObject(writers, "setIPv6RadvdCfg", radvdRows());
  cJSON_AddItemToObject(writers, "setDhcpv6sCfg", dhcp6sRows());
  cJSON *readouts = cJSON_AddObjectToObject(doc, "readouts");
  cJSON_AddItemToObject(readouts, "getIPv6Cfg", readoutRows());
  return doc;
}

// A null and a missing member both give the dash, so a row may lack a column that the table asks
// for.
std::string cellText(const cJSON *row, const char *name) {
  const cJSON *v = cJSON_GetObjectItemCaseSensitive(row, name);
  if (cJSON_IsString(v)) return v->valuestring;
  if (cJSON_IsNumber(v)) return std::to_string(static_cast<long>(v->valuedouble));
  return "—";
}

// |columns| holds the member names and |heads| the titles in the same order; both need |count|
// entries.
void table(std::string *out, const cJSON *rows, const char *const *columns,
           const char *const *heads, size_t count) {
  *out += "|";
  for (size_t i = 0; i < count; ++i) *out += std::string(" ") + heads[i] + " |";
  *out += "\n|";
  for (size_t i = 0; i < count; ++i) *out += "---|";
  *out += "\n";
  const cJSON *row;
  cJSON_ArrayForEach(row, rows) {
    *out += "|";
    for (size_t i = 0; i < count; ++i) {
      std::string cell = cellText(row, columns[i]);
      // Variables and defaults are quoted so that an empty default shows as "" and not as an empty
      // cell; other cells are set as code, except the bare dash.
      bool quoted = strcmp(columns[i], "variable") == 0 || strcmp(columns[i], "default") == 0;
      *out += " " + (quoted ? "\"" + cell + "\"" : (cell == "—" ? cell : "`" + cell + "`")) + " |";
    }
    *out += "\n";
  }
}

}  // namespace

std::string schemaJson() {
  return printed(document());
}

std::string schemaMarkdown() {
  // Built from the same document as the JSON, so the two outputs cannot disagree on a row.
  cJSON *doc = document();
  const cJSON *writers = cJSON_GetObjectItemCaseSensitive(doc, "writers");
  std::string out;
  const char *wanColumns[] = {"variable", "default", "conversion", "width", "item", "key"};
  const char *wanHeads[] = {"Variable", "Default", "Conversion", "Width", "Item", "Readout key"};
  const char *fieldColumns[] = {"variable", "conversion", "width", "field", "key"};
  const char *fieldHeads[] = {"Variable", "Conversion", "Width", "Field", "Readout key"};
  const cJSON *writer;
  // The macro walks an object's members as it does an array's; writer->string is the member's
  // name, and the sections follow the order in which document() added them.
  cJSON_ArrayForEach(writer, writers) {
    out += std::string("#### `") + writer->string + "` rows\n\n";
    // The WAN rows describe items and have defaults, while the other writers' rows describe fields
    // of a record, hence the two sets of columns. The name must match the one in document().
    if (strcmp(writer->string, "setIPv6WanCfg") == 0)
      table(&out, writer, wanColumns, wanHeads, 6);
    else
      table(&out, writer, fieldColumns, fieldHeads, 5);
    out += "\n";
  }
  const char *cfgColumns[] = {"key", "source", "width", "item", "field"};
  const char *cfgHeads[] = {"Key", "Source", "Width", "Item", "Field"};
  out += "#### `getIPv6Cfg` rows\n\n";
  std::string readout;
  table(&readout,
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc, "readouts"),
                                         "getIPv6Cfg"),
        cfgColumns, cfgHeads, 5);
  // The key is a text of the reply: quoted as the variables are.
  out += readout;
  // |writers| and |writer| point into the document, so it is deleted only after the last table is
  // built.
  cJSON_Delete(doc);
  return out;
}

int runSchemaCommand(int argc, char **argv) {
  if (argc == 2) {
    fputs(schemaJson().c_str(), stdout);
    return 0;
  }
  if (argc == 3 && strcmp(argv[2], "--markdown") == 0) {
    fputs(schemaMarkdown().c_str(), stdout);
    return 0;
  }
  // Other words print the usage on standard error, which keeps standard output empty for whoever
  // redirects it to a file.
  fputs("usage: ipv6-devhost schema [--markdown]\n", stderr);
  return 125;
}

}  // namespace devhost
