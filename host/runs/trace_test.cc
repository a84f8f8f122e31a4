// The trace of a call: what it shows of a password, and of bytes that a terminal would act on.
#include "host/runs/trace.h"

#include <gtest/gtest.h>

#include "host/common/text.h"
#include "platform/items.h"

namespace devhost {
namespace {

// Built byte for byte from the string, so a test value may hold bytes that are not valid UTF-8,
// such as 0xff.
Value textValue(const std::string &text) {
  return Value(text.begin(), text.end());
}

TEST(EscapeControlsTest, EscapesWhatATerminalOrALogWouldActOnAndKeepsTheRest) {
  // Each pair is the input and its expected form. Some literals are split because a hex escape
  // takes in every hex digit after it: "\x9b31m" in one piece would not be the byte 0x9b followed
  // by "31m". The kept characters sit just outside the escaped ranges: U+00A0 follows the C1
  // controls, and U+2027, U+202F, U+2065 and U+206A border the separators and bidi controls.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, tab and UTF-8: caf\u00e9\t\u20ac",
       "plain text, tab and UTF-8: caf\u00e9\t\u20ac"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\r\n== forged", "a\\x0d\\x0a== forged"},
      {"del\x7f", "del\\x7f"},
      {"C1 CSI \xc2\x9b"
       "31m and NBSP \xc2\xa0",
       "C1 CSI \\xc2\\x9b31m and NBSP \xc2\xa0"},
      {"raw CSI \x9b"
       "31m",
       "raw CSI \\x9b31m"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"a literal \\x0a is no newline", "a literal \\\\x0a is no newline"},
      {"line and paragraph separators \u2028\u2029",
       "line and paragraph separators "
       "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},
      {"bidi \u202a\u202e\u2066\u2069, kept \u2027\u202f\u2065\u206a",
       "bidi \\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9, kept "
       "\u2027\u202f\u2065\u206a"},
  };
  for (const auto &[text, shown] : cases) EXPECT_EQ(escapeControls(text), shown) << shown;
}

TEST(TraceTest, ThePasswordIsMaskedInEveryLineAndControlCharactersAreEscaped) {
  CallRecord r;
  r.handler = "setIPv6WanCfg";
  r.vars = {{"pppoePass", "s3cr\"t\x1b"}, {"na\x1bme\r\n== x", "v"}};
  // The 0xff keeps this value from being JSON text, so the store file below holds it as hex: 30 6c
  // 64 ff. Masking has to catch that form too.
  r.storeBefore[MIB_PPPOE_PASS] = textValue("0ld\xff");
  r.storeAfter[MIB_PPPOE_PASS] = textValue("s3cr\"t\x1b");
  r.storeWrites = {MIB_PPPOE_PASS};
  // The store file under the root, as its commit rewrote it, and a file of the router's.
  r.filesBefore["/var/store.json"].content =
      "{\n\t\"items\": {\n\t\t\"MIB_PPPOE_PASS\":\t{\n\t\t\t\"hex\":\t\"306c64ff\"\n\t\t},\n"
      "\t\t\"MIB_PPPOE_USER\":\t\"alice\"\n\t}\n}\n";
  r.filesAfter["/var/store.json"].content =
      "{\n\t\"items\": {\n\t\t\"MIB_PPPOE_PASS\":\t\"s3cr\\\"t\\u001b\",\n"
      "\t\t\"MIB_PPPOE_USER\":\t\"alice\"\n\t}\n}\n";
  // With no entry in filesBefore, this file counts as created. Its 20 bytes are those of the real
  // content; the masked line would come to 21.
  r.filesAfter["/var/\x1b]0;title\x07.conf"].content = "secret s3cr\"t\x1b here\n";
  // A password the call never saw, in a JSON member named for one.
  r.filesAfter["/etc/settings.json"].content = "{\"pppoePass\": \"earlier\", \"n\": 1}\n";
  // The call's password as a JSON file escapes it, under a member not named for one.
  r.filesAfter["/var/log/last.json"].content = "{\"sent\": \"s3cr\\\"t\\u001b\"}\n";
  r.commands = {"pppd password s3cr\"t\x1b"};
  r.printed = {"pass is s3cr\"t\x1b", "old was 0ld\xff"};
  r.initRuns.push_back({"init.sh all", 0, {"\x1b[31mred"}});

  std::string trace = formatTrace(r);
  // "s3cr" stops before the quote, so it matches both the raw password and its JSON-escaped form.
  for (const char *secret : {"s3cr", "0ld", "306c64ff", "earlier"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " shows in\n" << trace;
  }
  // Where char is signed, bytes from 0x80 up are negative and fail this check as well, so the
  // trace must then be pure ASCII.
  for (char c : trace) {
    EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) << static_cast<int>(c);
  }
  // Each entry is searched for on its own, so the order between entries is not checked, but lines
  // within one entry must be adjacent.
  const char *lines[] = {
      "  vars     na\\x1bme\\x0d\\x0a== x=\"v\" pppoePass=********\n",
      "  store    MIB_PPPOE_PASS: ******** -> ********\n",
      "  file     /var/\\x1b]0;title\\x07.conf: created, 20 bytes\n"
      "             +secret ******** here\n",
      "             -\t\t\"MIB_PPPOE_PASS\":\t{\n"
      "             -\t\t\t\"hex\":\t\"********\"\n",
      "             +\t\t\"MIB_PPPOE_PASS\":\t\"********\",\n",
      "             +{\"pppoePass\": \"********\", \"n\": 1}\n",
      "             +{\"sent\": \"********\"}\n",
      "  command  pppd password ********\n",
      "  printed  pass is ********\n  printed  old was ********\n",
      "  init     init.sh all: exit 0\n             \\x1b[31mred\n",
  };
  for (const char *line : lines) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << "not in\n" << trace;
  }
}

}  // namespace
}  // namespace devhost
