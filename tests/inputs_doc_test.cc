// docs/inputs.md describes every request variable with its default and bound; the writers read
// them from their row tables. Walking the tables against the document keeps the two in step: a
// row added, renamed or converted differently shows here until the document says so too.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "writers/set_dhcpv6s_cfg_rows.h"
#include "writers/set_ipv6_radvd_cfg_rows.h"
#include "writers/set_ipv6_wan_cfg_rows.h"

namespace {

// A document that cannot be opened gives an empty text, which then fails each test at its first
// assertion.
std::string readDocument() {
  std::string text;
  FILE *file = fopen(IPV6_SOURCE_DIR "/docs/inputs.md", "r");
  if (file == nullptr) return text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  fclose(file);
  return text;
}

std::string trim(const std::string &text) {
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// The rows of the table under the heading that starts with |heading|, each split into its cells.
std::vector<std::vector<std::string>> tableOf(const std::string &document,
                                              const std::string &heading) {
  std::vector<std::vector<std::string>> rows;
  // The newline in front ties the match to the start of a line, so a mention of the heading inside
  // a paragraph does not count. No match gives no rows, which the tests reject.
  size_t at = document.find("\n" + heading);
  if (at == std::string::npos) return rows;
  // From here on, at holds the newline just before the next line to read.
  at = document.find('\n', at + 1);
  while (at != std::string::npos && at + 1 < document.size()) {
    size_t end = document.find('\n', at + 1);
    // A last line without a newline has end at npos, and substr then takes the rest of the text.
    std::string line = document.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    at = end;
    // The next heading of any level ends the section, so rows of a later handler's table are not
    // mixed in.
    if (line.rfind("#", 0) == 0) break;
    // Only lines whose first cell opens with a quote are variable rows; this drops column titles,
    // the dashes under them and prose.
    if (line.rfind("| \"", 0) != 0) continue;
    std::vector<std::string> cells;
    // Starting at 1 skips the leading bar. The line | "a" | "0" | x | gives the cells "a" (with
    // its quotes), "0" and x; text after the last bar is dropped.
    size_t start = 1;
    for (size_t bar = line.find('|', start); bar != std::string::npos;
         start = bar + 1, bar = line.find('|', start)) {
      cells.push_back(trim(line.substr(start, bar - start)));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The quoted names of a first cell: "a", "b" / "c".
std::vector<std::string> namesOf(const std::string &cell) {
  std::vector<std::string> names;
  for (size_t open = cell.find('"'); open != std::string::npos; open = cell.find('"', open)) {
    size_t close = cell.find('"', open + 1);
    if (close == std::string::npos) break;
    names.push_back(cell.substr(open + 1, close - open - 1));
    // Moving past the closing quote keeps it from being taken as the opening quote of the next
    // name.
    open = close + 1;
  }
  return names;
}

// The cells of the document's row for |name|, or none.
std::vector<std::string> rowFor(const std::vector<std::vector<std::string>> &table,
                                const std::string &name) {
  for (const auto &row : table) {
    for (const std::string &n : namesOf(row.at(0))) {
      if (n == name) return row;
    }
  }
  // An empty result has size 0, so the callers' assertion on the cell count reports a variable the
  // document lacks.
  return {};
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The width counts the terminator, so a width of 64 must be documented as "cut to 63 characters".
std::string cutTo(size_t width) {
  return "cut to " + std::to_string(width - 1) + " characters";
}

// Every variable the document lists for a handler is one its tables or its own code read.
void expectOnlyKnownNames(const std::vector<std::vector<std::string>> &table,
                          const std::set<std::string> &known) {
  // This is the opposite direction to the row walks: those find variables the document lacks, this
  // finds documented names that the code no longer reads.
  for (const auto &row : table) {
    for (const std::string &name : namesOf(row.at(0))) {
      EXPECT_TRUE(known.count(name) == 1) << "the document lists \"" << name << "\"";
    }
  }
}

// Walks both WAN row tables, checks each variable's documented default and conversion, and
// collects the names in known. That set starts with the variables outside the tables, so the
// closing check accepts them as well.
TEST(InputsDocument, WanVariablesHaveTheTablesDefaultsAndBounds) {
  std::vector<std::vector<std::string>> table = tableOf(readDocument(), "### `setIPv6WanCfg`");
  ASSERT_FALSE(table.empty());
  // Read by the handler itself, around the tables.
  std::set<std::string> known = {"save",         "wan_enable", "static_mtu",     "connectionType",
                                 "enable_dnsv6", "routername", "mldproxyEnabled"};
  std::vector<wan_rows::Row> rows(std::begin(wan_rows::kWanRows), std::end(wan_rows::kWanRows));
  rows.insert(rows.end(), std::begin(wan_rows::kPppoeRows), std::end(wan_rows::kPppoeRows));
  for (const wan_rows::Row &row : rows) {
    // A row without a variable has no name to look up.
    if (row.variable == nullptr) continue;
    known.insert(row.variable);
    std::vector<std::string> cells = rowFor(table, row.variable);
    ASSERT_EQ(cells.size(), 4u) << row.variable;
    // The document shows defaults in quotes, so a default text of 0 must appear as "0", and an
    // empty one as a pair of quotes.
    EXPECT_EQ(cells[1], std::string("\"") + row.defaultText + "\"") << row.variable;
    bool text = row.conversion == wan_rows::kText || row.conversion == wan_rows::kCheckedText ||
                row.conversion == wan_rows::kPassword;
    if (text) {
      EXPECT_TRUE(contains(cells[2], cutTo(kIPv6TextCapacity))) << row.variable;
    } else if (row.conversion != wan_rows::kDhcpMode) {
      EXPECT_TRUE(contains(cells[2], "`convAtoi`")) << row.variable;
    }
  }
  expectOnlyKnownNames(table, known);
}

TEST(InputsDocument, RouterAdvertisementVariablesHaveTheTablesConversions) {
  std::vector<std::vector<std::string>> table = tableOf(readDocument(), "### `setIPv6RadvdCfg`");
  ASSERT_FALSE(table.empty());
  std::set<std::string> known = {"enable_dhcpv6pd", "wan_enable", "prefix_type", "enable_radvd"};
  // Pairs each table with the ending its names carry in the document: record names stand as they
  // are, while entry names are documented once with a literal %d in place of the entry's number.
  struct Walk {
    const radvd_rows::Row *rows;
    size_t count;
    const char *suffix;
  } walks[] = {
      {radvd_rows::kRecordRows, std::size(radvd_rows::kRecordRows), ""},
      {radvd_rows::kEntryRows, std::size(radvd_rows::kEntryRows), "%d"},
  };
  for (const Walk &walk : walks) {
    for (size_t i = 0; i < walk.count; ++i) {
      const radvd_rows::Row &row = walk.rows[i];
      // The prefix row is documented under the fixed name "Prefix", without the suffix, so its own
      // variable is not used here.
      std::string name = row.conversion == radvd_rows::kPrefix
                             ? "Prefix"
                             : std::string(row.variable) + walk.suffix;
      known.insert(name);
      std::vector<std::string> cells = rowFor(table, name);
      // These rows have no default cell to check, so the conversion is in cell 1 here, not in cell
      // 2 as in the WAN table.
      ASSERT_EQ(cells.size(), 3u) << name;
      switch (row.conversion) {
        case radvd_rows::kText:
        case radvd_rows::kPrefix:
          EXPECT_TRUE(contains(cells[1], cutTo(row.width))) << name;
          break;
        case radvd_rows::kStrtoul:
          EXPECT_TRUE(contains(cells[1], "`convStrtoul10`")) << name;
          break;
        case radvd_rows::kFlag:
          EXPECT_TRUE(contains(cells[1], "`convFlag`")) << name;
          break;
        case radvd_rows::kAtoi:
          EXPECT_TRUE(contains(cells[1], "`convAtoi`")) << name;
          break;
      }
    }
  }
  expectOnlyKnownNames(table, known);
}

TEST(InputsDocument, ServerTextsAreCutToTheirFields) {
  std::vector<std::vector<std::string>> table = tableOf(readDocument(), "### `setDhcpv6sCfg`");
  ASSERT_FALSE(table.empty());
  std::set<std::string> known = {"submit", "save_apply", "prefix_len_lan", "enable_dhcpv6s"};
  // Adds lan_ip_0 to lan_ip_7.
  for (int k = 0; k < 8; ++k) known.insert("lan_ip_" + std::to_string(k));
  for (const dhcp6s_rows::Row &row : dhcp6s_rows::kTextRows) {
    known.insert(row.variable);
    std::vector<std::string> cells = rowFor(table, row.variable);
    ASSERT_EQ(cells.size(), 3u) << row.variable;
    EXPECT_TRUE(contains(cells[1], cutTo(row.width))) << row.variable;
  }
  expectOnlyKnownNames(table, known);
}

// The width of each of the readout's buffers is in the export's table of the document (the
// docs test holds it to the rows); the sentence that sums them up is here.
TEST(InputsDocument, SettingsReadoutTextBuffersAreTheDocumentedOnes) {
  std::string document = readDocument();
  EXPECT_TRUE(contains(document, "(64; 128 for 408 to 411 in `getIPv6Cfg`)"));
}

}  // namespace
