// The take-back of a commit that did not land: what it puts back in the working copy, and what
// it leaves to the calls after it.
#include "host/store/commits.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/store/store_commit.h"
#include "platform/items.h"
#include "tests/fake/temp_dir.h"

namespace devhost {
namespace {

int32_t intOf(int id) {
  return runtime().store.getInt(id);
}

void putInt(int id, int32_t value) {
  ASSERT_TRUE(runtime().store.set(id, &value));
}

// A call whose apply sequence ran: what the committer it forked was to write.
CallRecord applied() {
  CallRecord record;
  record.storeAfter = runtime().store.values();
  record.initRuns.push_back({"init.sh all", 0, {}});
  return record;
}

class TakeBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime().store = Store();
    runtime().storePath = temp_.path() + "/store.json";
    runtime().router = Router("", "");
    std::string error;
    // The file holds the factory defaults, and the host's book starts from them.
    ASSERT_EQ(commitStoreFile(runtime().storePath, runtime().store, &error),
              CommitOutcome::kWritten)
        << error;
    settleCommits();
  }
  void TearDown() override { runtime().storePath.clear(); }
  fake::TempDir temp_{"ipv6-devhost-take-back"};
};

// Nothing is committed in these tests (no committer runs, the file stays at the defaults), so
// every noted commit failed.
TEST_F(TakeBackTest, AnItemALaterCallChangedAgainKeepsThatCallsValue) {
  int32_t mtuBefore = intOf(MIB_IPV6_STATIC_MTU);
  int32_t enableBefore = intOf(MIB_IPV6_WAN_ENABLE);
  // A save whose commit fails changes two items...
  putInt(MIB_IPV6_STATIC_MTU, 1400);
  putInt(MIB_IPV6_WAN_ENABLE, enableBefore == 0 ? 1 : 0);
  noteCommit(applied());
  // ...and a later save that commits nothing (as the router advertisement writer's) one of
  // them again, before the first is settled.
  putInt(MIB_IPV6_STATIC_MTU, 1300);

  std::vector<std::string> lines = settleCommits();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_NE(lines[0].find("takes back MIB_IPV6_WAN_ENABLE\n"), std::string::npos) << lines[0];
  EXPECT_EQ(intOf(MIB_IPV6_WAN_ENABLE), enableBefore);
  EXPECT_EQ(intOf(MIB_IPV6_STATIC_MTU), 1300) << "the later call's change is not the failed one's";
  EXPECT_NE(mtuBefore, 1300);
  EXPECT_STREQ(workingCopyState(), "uncommitted");
}

TEST_F(TakeBackTest, TwoFailedCommitsOfOneItemGoBackToTheFilesValue) {
  int32_t mtuBefore = intOf(MIB_IPV6_STATIC_MTU);
  putInt(MIB_IPV6_STATIC_MTU, 1400);
  noteCommit(applied());
  putInt(MIB_IPV6_STATIC_MTU, 1300);
  noteCommit(applied());

  std::vector<std::string> lines = settleCommits();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("takes back nothing"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("takes back MIB_IPV6_STATIC_MTU\n"), std::string::npos) << lines[1];
  EXPECT_EQ(intOf(MIB_IPV6_STATIC_MTU), mtuBefore);
  EXPECT_STREQ(workingCopyState(), "committed");
}

}  // namespace
}  // namespace devhost
