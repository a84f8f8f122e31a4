// A handler call through the host, with stand-in handlers: what the front ends get back and
// what the trace shows.
#include "host/runs/dispatch.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "host/runs/trace.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "tests/fake/temp_dir.h"

namespace devhost {
namespace {

// Touches the recording paths of one call in turn: both output streams, two sets that take and one
// that is refused, the init script and two replies. The script's exit status 3 is ignored here, so
// it shows only in `initRuns` and not in the handler's result.
int savingHandler(void *conn, void *vars, void *route) {
  printf("first on stdout\n");
  fprintf(stderr, "then on stderr\n");
  printf("no line end");
  char pass[64];
  snprintf(pass, sizeof pass, "%s", websGetVar(vars, "pppoePass", ""));
  apmib_set(MIB_PPPOE_PASS, pass);
  int32_t mtu = atoi(websGetVar(vars, "mtu", "0"));
  apmib_set(MIB_IPV6_STATIC_MTU, &mtu);
  // 79 characters and the terminator, more than this item takes: `apmib_set` returns 0 and the id
  // goes to `storeRefused` instead of `storeWrites`.
  char tooLong[80];
  memset(tooLong, 'x', sizeof tooLong - 1);
  tooLong[sizeof tooLong - 1] = '\0';
  apmib_set(MIB_IPV6_STATIC_ADDR, tooLong);
  run_init_script("all");
  websSetCfgResponse(conn, route, "45", "reserv");
  // The first reply has already set `reply` to kSet, so `claimReply` only counts this one and
  // returns -1; the wait stays "45".
  return websSetCfgResponse(conn, route, "30", "reserv") == 0 ? 0 : 0;
}

int failingHandler(void *, void *, void *) {
  puts("invalid dnsaddr");
  return 1;
}

int silentHandler(void *, void *, void *) {
  return 0;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.makeFolders("/var/log"));
    // The script logs next to itself through `$0`, which gives the trace a new file, while its
    // echo to standard output ends up in the run's `output`.
    ASSERT_TRUE(temp_.writeFile(
        "/bin/init.sh", "#!/bin/sh\necho \"init $*\" >> \"$0.log\"\necho said $1\nexit 3\n", 0755));
    // `runtime()` is one object for the whole process, so each test starts it on a fresh router
    // and store. Registering a name again replaces its function in place, so the handler list does
    // not grow from test to test.
    runtime().router = Router(root_, root_ + "/bin/init.sh");
    runtime().store = Store();
    qumo_hook_register("setSaving", savingHandler);
    qumo_hook_register("setDhcpv6sCfg", failingHandler);
    qumo_hook_register("setSilent", silentHandler);
  }
  void TearDown() override { runtime().router = Router("", ""); }
  fake::TempDir temp_{"ipv6-devhost-dispatch"};
  // Declared after `temp_`, since members are initialized in order and this binds to its path.
  const std::string &root_ = temp_.path();
};

TEST_F(DispatchTest, SetCallRecordsOutputStoreInitScriptAndTheFirstReply) {
  CallRecord r = runHandler("setSaving", {{"pppoePass", "hunter2"}, {"mtu", "1280"}});
  EXPECT_EQ(r.result, 0);
  // The order across the two streams holds because `beginCapture` makes stdout unbuffered and
  // points both descriptors at one file.
  EXPECT_EQ(r.printed,
            (std::vector<std::string>{"first on stdout", "then on stderr", "no line end"}));
  EXPECT_EQ(r.storeWrites, (std::vector<int>{MIB_PPPOE_PASS, MIB_IPV6_STATIC_MTU}));
  EXPECT_EQ(r.storeRefused, (std::vector<int>{MIB_IPV6_STATIC_ADDR}));
  ASSERT_EQ(r.initRuns.size(), 1u);
  EXPECT_EQ(r.initRuns[0].status, 3);
  EXPECT_EQ(r.initRuns[0].output, (std::vector<std::string>{"said all"}));
  EXPECT_EQ(setReplyText(r), R"({"wait":"45","reserv":"reserv","result":0})");
  EXPECT_EQ(r.extraReplies, 1);
  EXPECT_EQ(runtime().store.getInt(MIB_IPV6_STATIC_MTU), 1280);

  std::string trace = formatTrace(r);
  // The variables are a sorted map, so mtu comes before pppoePass whatever the order given.
  EXPECT_NE(trace.find("  vars     mtu=\"1280\" pppoePass=********\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("  store    MIB_IPV6_STATIC_MTU: 1500 -> 1280\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("  store    MIB_PPPOE_PASS: ******** -> ********\n"), std::string::npos);
  EXPECT_EQ(trace.find("hunter2"), std::string::npos) << "a password never shows";
  EXPECT_NE(trace.find("  refused  apmib_set MIB_IPV6_STATIC_ADDR (text does not fit)\n"),
            std::string::npos);
  // "init all" is 8 bytes, 9 with its line end.
  EXPECT_NE(trace.find("  file     /bin/init.sh.log: created, 9 bytes\n             +init all\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("  init     " + root_ + "/bin/init.sh all: exit 3\n             said all\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("  printed  no line end\n"), std::string::npos);
}

TEST_F(DispatchTest, NonzeroResultWithoutReplyNamesHandlerResultAndOutput) {
  CallRecord r = runHandler("setDhcpv6sCfg", {});
  EXPECT_EQ(r.reply, ReplyKind::kNone);
  EXPECT_EQ(noReplyErrorText(r),
            R"({"error":"setDhcpv6sCfg returned 1 without a reply","handler":"setDhcpv6sCfg",)"
            R"("result":1,"output":["invalid dnsaddr"]})");
  CallRecord quiet = runHandler("setSilent", {});
  EXPECT_EQ(quiet.reply, ReplyKind::kNone);
  EXPECT_TRUE(quiet.printed.empty());
  EXPECT_TRUE(quiet.storeWrites.empty());
}

TEST_F(DispatchTest, RepliesOutsideACallAreRefused) {
  // Between calls `current` is null, so `callOf` refuses any handle without looking into it.
  int dummy;
  EXPECT_EQ(websSetCfgResponse(&dummy, &dummy, "0", "reserv"), -1);
  EXPECT_EQ(websGetCfgResponse(&dummy, &dummy, "{}"), -1);
}

}  // namespace
}  // namespace devhost
