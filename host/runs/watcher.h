// The files a call may change, as of now, read only when they changed: a folder followed with
// inotify, or a fixed list of files. A call takes two snapshots, before and after the handler.
#ifndef IPV6_HOST_RUNS_WATCHER_H_
#define IPV6_HOST_RUNS_WATCHER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace devhost {

// Bounds what one snapshot reads of a file, so a stray big file under the root costs little.
constexpr size_t kMaxWatchedFileSize = 256 * 1024;

struct FileState {
  std::string content;
  int64_t mtimeNs = 0;
};
// Path under the root (as the module names it) -> state.
using FileSnapshot = std::map<std::string, FileState>;

// Reads at most kMaxWatchedFileSize bytes of |path|, a file under |root| ("" for the live
// machine), opened as openInRoot opens it. False, with |error| ("" for a missing file), when
// it cannot be.
bool readWatchedFile(const std::string &root, const std::string &path, std::string *out,
                     std::string *error);

class FileWatcher {
 public:
  // Follows nothing: only snapshotOf serves.
  FileWatcher() = default;
  // Follows every regular file under |root| (at most 2000) but the |skipped| ones (paths as
  // under the root).
  FileWatcher(std::string root, std::vector<std::string> skipped);
  ~FileWatcher();
  FileWatcher(FileWatcher &&other) noexcept;
  FileWatcher &operator=(FileWatcher &&other) noexcept;
  FileWatcher(const FileWatcher &) = delete;
  FileWatcher &operator=(const FileWatcher &) = delete;

  // The files under the root as of now. While no inotify event has come since the last one,
  // that snapshot is handed back as it is; otherwise the folder is listed again, and a file is
  // read again only when its status says it changed.
  FileSnapshot snapshot();
  // |paths| (host paths, shown as they are) as of now, each read again only when its status
  // says it changed.
  FileSnapshot snapshotOf(const std::vector<std::string> &paths);
  // The content of |path| (under the root) in the last snapshot, when inotify vouches that
  // nothing under the root has changed since. False otherwise, or when the path was not in it.
  bool unchangedContent(const std::string &path, std::string *content);

 private:
  // What a snapshot last read of a file, so an unchanged file is not read again.
  struct CachedFile {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    std::string content;
  };

  bool unchangedSinceLastSnapshot();
  void relist();
  void addFileState(const std::string &hostPath, const std::string &shownPath, FileSnapshot *out);

  std::string root_;
  std::vector<std::string> skipped_;
  std::map<std::string, CachedFile> cache_;
  int inotifyFd_ = -1;
  bool haveSnapshot_ = false;
  // Set by any event: reading the events consumes them, so the flag keeps the news until the
  // next snapshot is taken.
  bool stale_ = false;
  bool watchFailed_ = false;
  FileSnapshot lastSnapshot_;
  std::vector<std::string> watchedFiles_;
};

}  // namespace devhost

#endif  // IPV6_HOST_RUNS_WATCHER_H_
