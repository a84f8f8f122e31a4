/*
 * Runs setTunnel6 on a fake platform through a table of requests and compares the record written
 * back, the output and the apply events. Each case starts from the same 12 stored bytes, so the
 * expected bytes show exactly which ones the handler changed.
 */
#include <string.h>

#include <string>
#include <vector>

#include "module/handlers.h"
#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace {

using fake::host;

class Tunnel6Test : public tp::PlatformTest {};

// Bytes after |enabled| belong to other users of the record.
const std::vector<uint8_t> kStored = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xff};

// The stored 7 differs from 0, 1 and 0xff, so a save that left the byte alone would show.
std::vector<uint8_t> withEnabled(uint8_t enabled) {
  std::vector<uint8_t> bytes = kStored;
  bytes[0] = enabled;
  return bytes;
}

TEST_F(Tunnel6Test, StoresTheRecordOnEveryCallAndChangesOnlyEnabledOnASave) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> vars;
    bool failRead;
    std::vector<uint8_t> stored;
  };
  // The parsed int is cut to uint8_t: 257 is 0x101 and stores 1, while 99999999999 clamps to
  // 0x7fffffff and stores 0xff.
  const std::vector<Case> cases = {
      {"no submit", {{"enable_tunnel6", "1"}}, false, kStored},
      {"submit in lower case", {{"submit", "save"}, {"enable_tunnel6", "1"}}, false, kStored},
      {"save_apply is no gate here",
       {{"save_apply", "Save & Apply"}, {"enable_tunnel6", "1"}},
       false,
       kStored},
      {"on", {{"submit", "Save"}, {"enable_tunnel6", "1"}}, false, withEnabled(1)},
      {"empty", {{"submit", "Save"}, {"enable_tunnel6", ""}}, false, withEnabled(0)},
      {"absent", {{"submit", "Save"}}, false, withEnabled(0)},
      {"257 keeps the low 8 bits",
       {{"submit", "Save"}, {"enable_tunnel6", "257"}},
       false,
       withEnabled(1)},
      {"saturates at 2147483647",
       {{"submit", "Save"}, {"enable_tunnel6", "99999999999"}},
       false,
       withEnabled(0xff)},
      {"failed read stores zeros after enabled",
       {{"submit", "Save"}, {"enable_tunnel6", "1"}},
       true,
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so earlier writes and events must not reach the exact
    // comparisons below.
    reset();
    fake::putBytes(MIB_IPV6_TUNNEL6_CFG, kStored);
    if (c.failRead) fake::failGet(MIB_IPV6_TUNNEL6_CFG);
    fake::Request request;
    request.vars = c.vars;
    tp::CallResult r = call(setTunnel6, request);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    // Fatal on mismatch, because back() below needs at least one recorded write.
    ASSERT_EQ(tp::writtenIds(), std::vector<int>{MIB_IPV6_TUNNEL6_CFG});
    EXPECT_EQ(tp::storeCalls().back().bytes, c.stored);
    // Expected without a Save too, since the apply is not gated on submit.
    EXPECT_EQ(host().events, (std::vector<std::string>{"init all", "setReply 30"}));
  }
}

}  // namespace
