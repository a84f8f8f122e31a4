/*
 * Replaces the store file with a snapshot, and clears away temporary files that earlier
 * replacements left. Both jobs run under a lock on a separate file beside the store file, since a
 * rename swaps the store file itself. A commit compares generations, writes and flushes a
 * temporary file, renames it into place and flushes the folder. The lock lives as long as its
 * CommitLock object, so every return gives it up.
 */
#include "host/store/store_commit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/clock.h"
#include "host/common/files.h"

namespace devhost {
namespace {

// While set, it is called in the middle of a commit, with the lock held.
void (*g_commitStageHook)(CommitStage) = nullptr;

std::string dirName(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For "/a/s.json" this gives "/a/.s.json.tmp.". Staying in the same folder keeps the rename within
// one file system, where it is atomic.
std::string tempPrefix(const std::string &path) {
  return dirName(path) + "/." + baseName(path) + ".tmp.";
}

bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so each round goes on from what is done.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string errnoText(const std::string &what, int err) {
  return what + ": " + strerror(err);
}

// Holds an exclusive flock on the store's lock file for its lifetime. With |waitMs| of 0 or
// more it waits that long at most, and then names the processes that hold it.
class CommitLock {
 public:
  explicit CommitLock(const std::string &path, int waitMs = -1) {
    fd_ = openRegularFile(path + ".lock", O_RDWR | O_CREAT, &error_);
    if (fd_ < 0) return;
    long long deadline = monotonicMs() + waitMs;
    // A negative wait blocks inside flock. Otherwise a try that does not block is repeated every
    // 20 ms until the deadline, so a wait of 0 gives up at the first refusal.
    while (flock(fd_, waitMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK && monotonicMs() < deadline) {
        usleep(20 * 1000);
        continue;
      }
      if (errno == EWOULDBLOCK) {
        std::string holders = lockHolders(fd_);
        error_ = path + ".lock is held by another process (pid " +
                 (holders.empty() ? "unknown" : holders) + ") after " +
                 std::to_string(waitMs / 1000) + " s";
      } else if (errno != EINTR) {
        error_ = path + ".lock: " + strerror(errno);
      } else {
        continue;
      }
      close(fd_);
      // Makes held() false and keeps the destructor from closing the descriptor again.
      fd_ = -1;
      return;
    }
  }
  ~CommitLock() {
    if (fd_ >= 0) close(fd_);
  }
  CommitLock(const CommitLock &) = delete;
  CommitLock &operator=(const CommitLock &) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string &error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace

void setCommitStageHook(void (*hook)(CommitStage)) {
  g_commitStageHook = hook;
}

// With generation 7 in the file, a snapshot at 7 or 6 ends as kNotNewer and one at 8 is written.
CommitOutcome commitStoreFile(const std::string &path, const Store &store, std::string *error,
                              int lockWaitMs) {
  CommitLock lock(path, lockWaitMs);
  if (!lock.held()) {
    *error = lock.error();
    return CommitOutcome::kFailed;
  }
  if (store.generation() > kMaxGeneration) {
    *error = "generation " + std::to_string(store.generation()) + " is above " +
             std::to_string(kMaxGeneration) + " (2^53 - 1), which the file cannot hold exactly";
    return CommitOutcome::kFailed;
  }
  // Checked under the lock: a newer snapshot may have landed while this one waited.
  if (storeFileGeneration(path) >= store.generation()) return CommitOutcome::kNotNewer;
  // The rename would put a plain file in the place of a link or anything else found there.
  struct stat st;
  // lstat looks at a link itself, not its target. For a missing file it fails, and the commit goes
  // on to create one.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = path + " is no longer a regular file; not replacing it";
    return CommitOutcome::kFailed;
  }

  std::string temp = tempPrefix(path) + std::to_string(getpid());
  // A killed process with the same id may have left this name behind, and O_EXCL would then refuse
  // the open.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errnoText(temp, errno);
    return CommitOutcome::kFailed;
  }
  // The data must reach the disk before the rename, or a crash could leave the store's name on a
  // partial file.
  if (!writeAll(fd, store.toFileText()) || fsync(fd) != 0) {
    *error = errnoText(temp, errno);
    close(fd);
    unlink(temp.c_str());
    return CommitOutcome::kFailed;
  }
  if (close(fd) != 0) {
    *error = errnoText(temp, errno);
    unlink(temp.c_str());
    return CommitOutcome::kFailed;
  }
  if (g_commitStageHook != nullptr) g_commitStageHook(CommitStage::kTempWritten);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = errnoText(path, errno);
    unlink(temp.c_str());
    return CommitOutcome::kFailed;
  }
  if (g_commitStageHook != nullptr) g_commitStageHook(CommitStage::kRenamed);
  // Without this the rename itself may be lost in a power cut, leaving the old file.
  int dir = open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return CommitOutcome::kWritten;
}

bool removeStaleCommitFiles(const std::string &path, int lockWaitMs, std::string *error) {
  // Under the lock, so that a committer still writing its file keeps it.
  CommitLock lock(path, lockWaitMs);
  if (!lock.held()) {
    if (error != nullptr) *error = lock.error();
    return false;
  }
  // The name part of tempPrefix, so that leftovers match whatever process id follows.
  std::string prefix = "." + baseName(path) + ".tmp.";
  DIR *dir = opendir(dirName(path).c_str());
  // Still true: false is kept for a lock that could not be had.
  if (dir == nullptr) return true;
  while (dirent *entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      unlink((dirName(path) + "/" + entry->d_name).c_str());
    }
  }
  closedir(dir);
  return true;
}

}  // namespace devhost
