/*
 * Reads a store file and prints the chosen items as shell assignments. Arguments are parsed and
 * all item names resolved first; then it waits for the wanted generation if one was given, and
 * only after that loads the file. Each value is turned into the store's JSON form and flattened
 * into NAME='value' lines by a recursive walk. The lines are gathered in one string and written at
 * the end, so a refusal leaves standard output empty.
 */
#include "host/cli/get_command.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/store/store.h"
#include "host/store/store_format.h"

namespace devhost {

const char kGetUsage[] =
    "usage: ipv6-devhost get --store FILE [--generation N] ITEM...\n"
    "\n"
    "Prints stored items of the store file, one shell assignment a line, for an init script\n"
    "to eval: ITEM='value' for a number or a text (the text's bytes as they are), and for a\n"
    "record one line a field, ITEM_field='value' (ITEM_prefix_0_field for an entry of a list).\n"
    "--generation N first waits up to 5 s for the file to hold generation N or a newer one,\n"
    "so that the script sees the save whose commit is still on its way.\n"
    "Exit status 0, or 125 with a message for an unknown item, an unreadable store file or a\n"
    "commit that did not land in time.\n";

namespace {

constexpr int kCommitWaitMs = 5000;

// Single quotes keep every byte but the quote itself, which closes, escapes and reopens.
std::string shellQuoted(const std::string &text) {
  // The text it's becomes 'it'\''s', which a shell reads back as the same four bytes.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string hexBytes(const char *digits) {
  std::string out;
  // Takes two digits at a time, so "4a0d" gives the bytes 0x4a and 0x0d; a single digit left at
  // the end is dropped.
  for (size_t i = 0; digits[i] != '\0' && digits[i + 1] != '\0'; i += 2) {
    char pair[3] = {digits[i], digits[i + 1], '\0'};
    out += static_cast<char>(strtoul(pair, nullptr, 16));
  }
  return out;
}

// The store file's JSON form of one value, as lines NAME='value'; a text the file writes as
// {"hex": ...} gives its bytes back.
void printAssignments(const std::string &name, const cJSON *json, std::string *out) {
  // The branch order matters: an object whose one member is a string named hex is a text, and has
  // to be caught before the general object branch, which would print it as NAME_hex. Values of
  // other JSON types print nothing.
  if (cJSON_IsNumber(json)) {
    char number[32];
    // Prints the double without a fraction or an exponent, so a large number stays in plain digits
    // for the shell.
    snprintf(number, sizeof number, "%.0f", json->valuedouble);
    *out += name + "=" + shellQuoted(number) + "\n";
  } else if (cJSON_IsString(json)) {
    *out += name + "=" + shellQuoted(json->valuestring) + "\n";
  } else if (cJSON_IsObject(json) && json->child != nullptr && json->child->next == nullptr &&
             strcmp(json->child->string, "hex") == 0 && cJSON_IsString(json->child)) {
    *out += name + "=" + shellQuoted(hexBytes(json->child->valuestring)) + "\n";
  } else if (cJSON_IsArray(json)) {
    int index = 0;
    // Entries are numbered from 0 and the recursion adds the field names, which gives names like
    // ITEM_prefix_0_field.
    for (const cJSON *e = json->child; e != nullptr; e = e->next, ++index) {
      printAssignments(name + "_" + std::to_string(index), e, out);
    }
  } else if (cJSON_IsObject(json)) {
    for (const cJSON *f = json->child; f != nullptr; f = f->next) {
      printAssignments(name + "_" + f->string, f, out);
    }
  }
}

// Looks at the file first and then every 100 ms, so a generation already there costs no delay. The
// last look comes after 50 naps, about 5 s.
bool waitForGeneration(const std::string &path, long long wanted, std::string *error) {
  for (int waited = 0;; waited += 100) {
    int64_t held = storeFileGeneration(path);
    if (held >= wanted) return true;
    if (waited >= kCommitWaitMs) {
      *error = path + " holds generation " + std::to_string(held) + ", not " +
               std::to_string(wanted) + " or newer, after " + std::to_string(kCommitWaitMs / 1000) +
               " s: the save is not committed";
      return false;
    }
    struct timespec nap = {0, 100 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
}

// Returns the failure status, so a caller can report and leave in one statement.
int refuse(const std::string &message) {
  fprintf(stderr, "ipv6-devhost get: %s\n", message.c_str());
  return kHostFailure;
}

}  // namespace

int runGetCommand(int argc, char **argv) {
  std::string storePath;
  long long generation = -1;
  std::vector<std::string> names;
  // Starts at 2 because argv[1] is the word get.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kGetUsage, stdout);
      return 0;
    }
    if (arg == "--store" || arg == "--generation") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return refuse(arg + " needs a value");
      std::string value = argv[++i];
      if (arg == "--store") {
        storePath = value;
        continue;
      }
      char *end = nullptr;
      generation = strtoll(value.c_str(), &end, 10);
      // The value is not empty here, so reaching its end means all of it was read: "12" passes,
      // while "12x" and "-1" are refused.
      if (*end != '\0' || generation < 0) {
        return refuse("--generation needs a whole number, not \"" + value + "\"");
      }
      continue;
    }
    // Only a double dash marks an unknown option; an argument such as -x is taken as an item name
    // and refused by the lookup below.
    if (arg.rfind("--", 0) == 0) return refuse("unknown option " + arg);
    names.push_back(arg);
  }
  if (storePath.empty()) return refuse("--store FILE is needed");
  if (names.empty()) return refuse("no item named; give one or more MIB_ names");
  std::vector<const MibItem *> items;
  for (const std::string &name : names) {
    const MibItem *item = findItem(name);
    if (item == nullptr) return refuse("no item named \"" + name + "\"");
    items.push_back(item);
  }

  std::string error;
  // The generation stays -1 when the option is absent, and the file is then read as it is, without
  // waiting.
  if (generation >= 0 && !waitForGeneration(storePath, generation, &error)) return refuse(error);
  Store store;
  if (!store.loadFile(storePath, &error)) return refuse(error);
  std::string out;
  for (const MibItem *item : items) {
    const Value *value = store.value(item->id);
    // Leaving here drops the lines gathered so far, so the script never evaluates part of the
    // list.
    if (value == nullptr) return refuse(std::string("no value for ") + item->name);
    cJSON *json = valueToJson(*item, *value);
    printAssignments(item->name, json, &out);
    // The JSON tree belongs to this loop; its texts were copied into the output, so it can go
    // before the next item.
    cJSON_Delete(json);
  }
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace devhost
