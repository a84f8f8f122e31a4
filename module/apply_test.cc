#include "module/apply.h"

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/platform/test_platform.h"

namespace {

using fake::host;

class ApplyTest : public tp::PlatformTest {};

int applyHandler(void *conn, void *, void *route) {
  return runApplySequence(conn, route, "30");
}

TEST_F(ApplyTest, CommitsFromAnotherProcessAboutASecondLaterAfterTheReply) {
  host().setReplyResult = 7;
  long long start = fake::monotonicMs();
  tp::CallResult r = call(applyHandler);
  long long replied = fake::monotonicMs();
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

TEST_F(ApplyTest, WithFailingForkStillRunsTheInitScriptAndReplies) {
  tp::setForkFails(true);
  tp::CallResult r = call(applyHandler);
  tp::setForkFails(false);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(host().events, (std::vector<std::string>{"init all", "setReply 30"}));
  EXPECT_TRUE(r.out.empty() && r.err.empty());
  usleep(1300 * 1000);
  EXPECT_TRUE(waitForCommits(0).empty()) << "no child, so nothing is committed";
}

TEST_F(ApplyTest, FlushesBufferedOutputBeforeTheFork) {
  // The stand-in committer flushes standard output, as a store library writing its flash
  // does: a line still buffered at the fork would reach the file twice. The capture stays open
  // until the commit, so the committer's writes land in it too. No line end, so that the line
  // stays buffered whatever buffering standard output has.
  fake::TempDir capture("ipv6-apply-out");
  std::string path = capture / "/out";
  FILE *file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fflush(stdout);
  int saved = dup(1);
  dup2(fileno(file), 1);
  fputs("buffered line", stdout);
  runApplySequence(conn(), route(), "45");
  ASSERT_EQ(waitForCommits(3000).size(), 1u);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fclose(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "buffered line");
}

TEST_F(ApplyTest, LeavesNoZombie) {
  call(applyHandler);
  waitForCommits(3000);
  usleep(100 * 1000);
  // Any child of ours that has ended and not been reaped would show here.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
