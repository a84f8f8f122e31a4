#include "module/reply.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/test_platform.h"

namespace {

using tp::host;

class ReplyTest : public tp::PlatformTest {};

int applyHandler(void *conn, void *, void *route) { return runApplySequence(conn, route, "30"); }

TEST_F(ReplyTest, ApplyCommitsFromAnotherProcessAboutASecondLaterAfterTheReply) {
  host().setReplyResult = 7;
  long long start = tp::monotonicMs();
  tp::CallResult r = call(applyHandler);
  long long replied = tp::monotonicMs();
  EXPECT_EQ(r.result, 7) << "the set reply's result is passed on";
  EXPECT_LT(replied - start, 800) << "the handler never waits for the commit";
  EXPECT_EQ(host().events, (std::vector<std::string>{"init all", "setReply 30"}));
  ASSERT_EQ(host().setReplies.size(), 1u);
  EXPECT_EQ(host().setReplies[0].conn, conn());
  EXPECT_EQ(host().setReplies[0].route, route());
  EXPECT_EQ(host().setReplies[0].reserv, "reserv");

  std::vector<std::string> commits = waitForCommits(3000);
  ASSERT_EQ(commits.size(), 1u);
  int pid = 0, type = 0;
  long long ms = 0;
  ASSERT_EQ(sscanf(commits[0].c_str(), "pid=%d type=%d ms=%lld", &pid, &type, &ms), 3);
  EXPECT_NE(pid, getpid());
  EXPECT_EQ(type, 4);
  EXPECT_GE(ms - start, 950);
  EXPECT_LT(ms - start, 2500);
}

TEST_F(ReplyTest, ApplyWithFailingForkStillRunsTheInitScriptAndReplies) {
  tp::setForkFails(true);
  tp::CallResult r = call(applyHandler);
  tp::setForkFails(false);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(host().events, (std::vector<std::string>{"init all", "setReply 30"}));
  EXPECT_TRUE(r.out.empty() && r.err.empty());
  usleep(1300 * 1000);
  EXPECT_TRUE(waitForCommits(0).empty()) << "no child, so nothing is committed";
}

TEST_F(ReplyTest, ApplyFlushesBufferedOutputBeforeTheFork) {
  // A line still buffered at the fork would be written by the child as well.
  auto handler = [](void *conn, void *, void *route) {
    fputs("buffered line\n", stdout);  // stdout is a file here, so fully buffered
    return runApplySequence(conn, route, "45");
  };
  tp::CallResult r = call(handler);
  waitForCommits(3000);
  usleep(100 * 1000);
  EXPECT_EQ(r.out, "buffered line\n");
}

TEST_F(ReplyTest, ApplyLeavesNoZombie) {
  call(applyHandler);
  waitForCommits(3000);
  usleep(100 * 1000);
  // Any child of ours that has ended and not been reaped would show here.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ReplyTest, GetReplySendsTheFormattedTextThenReleasesIt) {
  auto handler = [](void *conn, void *, void *route) {
    cJSON *object = cJSON_CreateObject();
    addSignedNumber(object, "signed", -1);
    addUnsignedNumber(object, "unsigned", 4294967295u);
    addText(object, "text", "x");
    return sendGetReply(conn, route, object);
  };
  tp::CallResult r = call(handler);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(host().getReplies.size(), 1u);
  EXPECT_EQ(host().getReplies[0].conn, conn());
  EXPECT_EQ(host().getReplies[0].route, route());
  EXPECT_EQ(host().getReplies[0].json,
            "{\n\t\"signed\":\t-1,\n\t\"unsigned\":\t4294967295,\n\t\"text\":\t\"x\"\n}");
}

}  // namespace
