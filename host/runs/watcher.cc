#include "host/runs/watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "host/common/files.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxWatchedFiles = 2000;

int64_t nanoseconds(const timespec &ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// File times come from a coarse clock: a file changed within the last few milliseconds may
// change again without its times moving, so its content is read afresh.
constexpr int64_t kSettleNs = 20 * 1000000;

}  // namespace

// A plain read: called several times per request, where a stream costs more than the file.
bool readWatchedFile(const std::string &root, const std::string &path, std::string *out,
                     std::string *error) {
  out->clear();
  int fd = openInRoot(root, path, error);
  if (fd < 0) return false;
  readFromStart(fd, kMaxWatchedFileSize, out);
  close(fd);
  if (out->size() > kMaxWatchedFileSize) out->resize(kMaxWatchedFileSize);
  return true;
}

FileWatcher::FileWatcher(std::string root, std::vector<std::string> skipped)
    : root_(std::move(root)), skipped_(std::move(skipped)) {}

FileWatcher::~FileWatcher() {
  if (inotifyFd_ >= 0) close(inotifyFd_);
}

FileWatcher::FileWatcher(FileWatcher &&other) noexcept
    : root_(std::move(other.root_)),
      skipped_(std::move(other.skipped_)),
      cache_(std::move(other.cache_)),
      inotifyFd_(std::exchange(other.inotifyFd_, -1)),
      haveSnapshot_(other.haveSnapshot_),
      stale_(other.stale_),
      watchFailed_(other.watchFailed_),
      lastSnapshot_(std::move(other.lastSnapshot_)),
      watchedFiles_(std::move(other.watchedFiles_)) {}

FileWatcher &FileWatcher::operator=(FileWatcher &&other) noexcept {
  if (this != &other) {
    if (inotifyFd_ >= 0) close(inotifyFd_);
    root_ = std::move(other.root_);
    skipped_ = std::move(other.skipped_);
    cache_ = std::move(other.cache_);
    inotifyFd_ = std::exchange(other.inotifyFd_, -1);
    haveSnapshot_ = other.haveSnapshot_;
    stale_ = other.stale_;
    watchFailed_ = other.watchFailed_;
    lastSnapshot_ = std::move(other.lastSnapshot_);
    watchedFiles_ = std::move(other.watchedFiles_);
  }
  return *this;
}

void FileWatcher::addFileState(const std::string &hostPath, const std::string &shownPath,
                               FileSnapshot *out) {
  struct stat st;
  // Under a simulated root a link is not followed: it could name any file of the machine.
  int listed = root_.empty() ? stat(hostPath.c_str(), &st) : lstat(hostPath.c_str(), &st);
  if (listed != 0 || !S_ISREG(st.st_mode)) return;
  FileState state;
  state.mtimeNs = nanoseconds(st.st_mtim);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  CachedFile &cached = cache_[hostPath];
  bool unchanged = cached.device == st.st_dev && cached.inode == st.st_ino &&
                   cached.size == st.st_size && cached.mtimeNs == state.mtimeNs &&
                   cached.ctimeNs == nanoseconds(st.st_ctim) &&
                   nanoseconds(now) - nanoseconds(st.st_ctim) > kSettleNs;
  if (!unchanged) {
    cached.device = st.st_dev;
    cached.inode = st.st_ino;
    cached.size = st.st_size;
    cached.mtimeNs = state.mtimeNs;
    cached.ctimeNs = nanoseconds(st.st_ctim);
    cached.content.clear();
    std::string error;
    if (static_cast<size_t>(st.st_size) <= kMaxWatchedFileSize)
      readWatchedFile(root_, hostPath, &cached.content, &error);
  }
  state.content = cached.content;
  (*out)[shownPath] = state;
}

bool FileWatcher::unchangedSinceLastSnapshot() {
  if (inotifyFd_ < 0 || !haveSnapshot_ || watchFailed_) return false;
  alignas(inotify_event) char buf[4096];
  // Any event at all makes the snapshot stale until the next one is taken.
  for (;;) {
    ssize_t n = read(inotifyFd_, buf, sizeof buf);
    if (n > 0) {
      stale_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: the queue is drained. Any other error: trust nothing.
    if (n == 0 || errno != EAGAIN) stale_ = true;
    return !stale_;
  }
}

void FileWatcher::relist() {
  stale_ = false;
  watchFailed_ = false;
  if (inotifyFd_ >= 0) close(inotifyFd_);
  inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watchedFiles_.clear();
  constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
  // A folder removed while it is listed needs no watch: its parent's reports the removal. Any
  // other failure leaves the snapshot untrusted, so the next one lists and reads again.
  auto watch = [this](const std::string &dir) {
    if (inotifyFd_ >= 0 && inotify_add_watch(inotifyFd_, dir.c_str(), kEvents) < 0 &&
        errno != ENOENT) {
      watchFailed_ = true;
    }
  };
  watch(root_);
  std::error_code ec;
  fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (watchedFiles_.size() >= kMaxWatchedFiles) break;
    std::string full = it->path().string();
    if (it->is_directory(ec)) {
      watch(full);
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::string shown = full.substr(root_.size());
    bool skip = false;
    for (const std::string &skipped : skipped_) skip = skip || shown == skipped;
    if (skip) continue;
    watchedFiles_.push_back(full);
  }
}

FileSnapshot FileWatcher::snapshotOf(const std::vector<std::string> &paths) {
  FileSnapshot snapshot;
  for (const std::string &path : paths) addFileState(path, path, &snapshot);
  return snapshot;
}

FileSnapshot FileWatcher::snapshot() {
  FileSnapshot snapshot;
  if (unchangedSinceLastSnapshot()) return lastSnapshot_;
  // The watches are set before the files are read, so a change made while reading shows up
  // as an event for the next snapshot.
  relist();
  for (const std::string &full : watchedFiles_) {
    addFileState(full, full.substr(root_.size()), &snapshot);
  }
  lastSnapshot_ = snapshot;
  haveSnapshot_ = true;
  return snapshot;
}

bool FileWatcher::unchangedContent(const std::string &path, std::string *content) {
  if (!unchangedSinceLastSnapshot()) return false;
  auto it = lastSnapshot_.find(path);
  if (it == lastSnapshot_.end()) return false;
  *content = it->second.content;
  return true;
}

}  // namespace devhost
