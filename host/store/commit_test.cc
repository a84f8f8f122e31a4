// Commits under crashes and races: the file is always one whole snapshot, and never an older
// one after a newer.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>

#include "host/store/store_commit.h"
#include "platform/items.h"
#include "tests/fake/temp_dir.h"

namespace devhost {
namespace {

// A store whose generation is |generation| and whose MTU item tells which snapshot it is.
Store snapshotAt(int64_t generation) {
  Store store;
  int32_t marker = static_cast<int32_t>(generation);
  while (store.generation() < generation) store.set(MIB_IPV6_STATIC_MTU, &marker);
  return store;
}

int32_t markerOf(const std::string &path) {
  Store loaded;
  std::string error;
  if (!loaded.loadFile(path, &error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  return loaded.getInt(MIB_IPV6_STATIC_MTU);
}

int waitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

CommitStage g_killAt = CommitStage::kTempWritten;
void killSelfAt(CommitStage stage) {
  if (stage == g_killAt) raise(SIGKILL);
}

class CommitTest : public ::testing::Test {
 protected:
  void TearDown() override { setCommitStageHook(nullptr); }
  void commitOrFail(const Store &store) {
    std::string error;
    ASSERT_EQ(commitStoreFile(path_, store, &error), CommitOutcome::kWritten) << error;
  }
  // Commits |store| in a child that is killed at |stage|.
  void commitKilledAt(const Store &store, CommitStage stage) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_killAt = stage;
      setCommitStageHook(killSelfAt);
      std::string error;
      commitStoreFile(path_, store, &error);
      _exit(0);
    }
    int status = waitForChild(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  fake::TempDir temp_{"ipv6-devhost-commit"};
  const std::string &dir_ = temp_.path();
  std::string path_ = dir_ + "/store.json";
};

TEST_F(CommitTest, KillBetweenWriteAndRenameLeavesTheOldFileWhole) {
  commitOrFail(snapshotAt(3));
  commitKilledAt(snapshotAt(8), CommitStage::kTempWritten);
  EXPECT_EQ(markerOf(path_), 3);
  EXPECT_EQ(storeFileGeneration(path_), 3);

  // The next commit goes through, and the start of a host clears what the dead one left.
  commitOrFail(snapshotAt(9));
  EXPECT_EQ(markerOf(path_), 9);
  removeStaleCommitFiles(path_);
  std::string leftovers = "ls -A '" + dir_ + "' | grep -c tmp";
  FILE *ls = popen(leftovers.c_str(), "r");
  char count[16] = "";
  ASSERT_NE(fgets(count, sizeof count, ls), nullptr);
  pclose(ls);
  EXPECT_STREQ(count, "0\n");
}

TEST_F(CommitTest, KillAfterRenameLeavesTheNewFileWhole) {
  commitOrFail(snapshotAt(3));
  commitKilledAt(snapshotAt(8), CommitStage::kRenamed);
  EXPECT_EQ(markerOf(path_), 8);
}

TEST_F(CommitTest, KillAtAnyMomentLeavesOneWholeSnapshot) {
  commitOrFail(snapshotAt(1));
  std::mt19937 rng(1);
  int64_t lastSeen = 1;
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Ever newer snapshots as fast as they go, until killed.
      for (int64_t g = lastSeen + 1;; ++g) {
        std::string error;
        commitStoreFile(path_, snapshotAt(g), &error);
      }
    }
    timespec pause = {0, static_cast<long>(rng() % 3000000)};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    waitForChild(pid);
    int64_t generation = storeFileGeneration(path_);
    ASSERT_GE(generation, lastSeen) << "round " << round;
    ASSERT_EQ(markerOf(path_), generation) << "round " << round << ": a mixed file";
    lastSeen = generation;
  }
}

TEST_F(CommitTest, OlderSnapshotCommittedAfterANewerOneIsDropped) {
  commitOrFail(snapshotAt(5));
  std::string error;
  EXPECT_EQ(commitStoreFile(path_, snapshotAt(4), &error), CommitOutcome::kNotNewer);
  EXPECT_EQ(commitStoreFile(path_, snapshotAt(5), &error), CommitOutcome::kNotNewer);
  EXPECT_EQ(markerOf(path_), 5);
}

TEST_F(CommitTest, RacingCommittersLeaveTheNewestSnapshot) {
  constexpr int kCommitters = 8;
  for (int round = 0; round < 5; ++round) {
    unlink(path_.c_str());
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 1; i <= kCommitters; ++i) {
      // Snapshots are built before the start so that the commits themselves race.
      Store store = snapshotAt(100 * round + i);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) < 0) _exit(2);
        std::string error;
        _exit(commitStoreFile(path_, store, &error) == CommitOutcome::kFailed ? 1 : 0);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // every child's read returns at once
    for (pid_t pid : children) {
      int status = waitForChild(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(markerOf(path_), 100 * round + kCommitters) << "round " << round;
  }
}

}  // namespace
}  // namespace devhost
