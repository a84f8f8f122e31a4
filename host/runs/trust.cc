#include "host/runs/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "host/common/files.h"
#include "platform/paths.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

// The files the module opens under its root, as platform/paths.h names them.
const char *const kModuleFiles[] = {kIfInet6Path, kIPv6RoutePath, kResolvConfPath, kDhcp6sConfPath};

bool writableByOthers(mode_t mode) {
  return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// What keeps |path| from being trusted to run from: "" when it is this user's and writable by
// nobody else, and, for |folder|, a folder.
std::string entryProblem(const std::string &path, bool folder) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return path + " is missing";
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return path + (folder ? " is not a folder" : " is not a regular file");
  if (st.st_uid != geteuid()) return path + " is not yours";
  if (writableByOthers(st.st_mode)) return path + " is writable by others than you";
  return "";
}

// Why the folder |shown|, open as |fd|, fails the rule folderChainProblem states, or "".
std::string folderProblem(int fd, const std::string &shown, bool own) {
  struct stat st;
  if (fstat(fd, &st) != 0) return shown + ": " + strerror(errno);
  if (own) {
    if (st.st_uid != geteuid()) return shown + " is not yours";
    if (writableByOthers(st.st_mode)) return shown + " is writable by others than you";
    return "";
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) return shown + " is neither yours nor root's";
  if (writableByOthers(st.st_mode) && (st.st_mode & S_ISVTX) == 0)
    return shown + " is writable by others than you and not sticky";
  return "";
}

std::string storeFolderMessage(const std::string &folder, const std::string &problem) {
  return "the store folder " + folder + " is not safe to keep a store in (" + problem +
         "); nothing in it is run. Give a --store in a folder that is yours and that only you "
         "can write";
}

}  // namespace

// Walked from / a folder at a time, each opened without following a link, so that what is
// checked is what the path names now.
std::string folderChainProblem(const std::string &folder, bool own, dev_t *device, ino_t *inode) {
  std::vector<std::string> names;
  for (size_t at = 0; at < folder.size();) {
    size_t end = folder.find('/', at);
    if (end == std::string::npos) end = folder.size();
    if (end > at) names.push_back(folder.substr(at, end - at));
    at = end + 1;
  }
  int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::string("/: ") + strerror(errno);
  std::string shown;
  for (size_t i = 0;; ++i) {
    bool last = i == names.size();
    std::string problem = folderProblem(dir, shown.empty() ? "/" : shown, own && last);
    if (!problem.empty() || last) {
      struct stat st;
      if (problem.empty() && fstat(dir, &st) == 0) {
        if (device != nullptr) *device = st.st_dev;
        if (inode != nullptr) *inode = st.st_ino;
      }
      close(dir);
      return problem;
    }
    shown += "/" + names[i];
    int next = openat(dir, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      struct stat st;
      if (fstatat(dir, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        problem = errno == ENOENT ? shown + " is missing" : shown + ": " + strerror(errno);
      else if (S_ISLNK(st.st_mode))
        problem = shown + " is a symbolic link";
      else if (!S_ISDIR(st.st_mode))
        problem = shown + " is not a folder";
      else
        problem = shown + ": " + strerror(err);
      close(dir);
      return problem;
    }
    close(dir);
    dir = next;
  }
}

std::string simCopyProblem(const std::string &root) {
  std::string problem = entryProblem(root, true);
  if (problem.empty()) problem = entryProblem(root + "/" + kCopyMarker, false);
  if (problem.empty()) problem = entryProblem(root + "/bin", true);
  std::error_code ec;
  for (fs::directory_iterator it(root + "/bin", ec); problem.empty() && !ec && it != fs::end(it);
       it.increment(ec)) {
    problem = entryProblem(it->path().string(), false);
  }
  return problem;
}

// The module opens these by name and blocks on a FIFO (and, writing the server's file, on one
// there too); a link out of the root would have it read or write any file of the machine.
std::string moduleFileProblem(const std::string &root) {
  for (const char *path : kModuleFiles) {
    std::string error;
    int fd = openInRoot(root, root + path, &error);
    if (fd >= 0) close(fd);
    // A missing file is missing for the module too; openInRoot has followed every link on
    // the way (and a dangling one at the end) beneath the root, so one it would make lands
    // there.
    if (!error.empty()) return "the module opens " + std::string(path) + ", and " + error;
  }
  return "";
}

RunGuard::~RunGuard() {
  if (storeFolderFd_ >= 0) close(storeFolderFd_);
}

bool RunGuard::takeStoreFolder(const std::string &folder, std::string *canonical,
                               std::string *error) {
  // The folders the host makes are made beneath one that is checked first, so that nothing is
  // made in a folder of someone else's.
  std::string existing = folder;
  std::vector<std::string> missing;
  struct stat st;
  while (lstat(existing.c_str(), &st) != 0 && errno == ENOENT && existing != "/") {
    size_t slash = existing.rfind('/');
    missing.push_back(existing.substr(slash + 1));
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  char real[PATH_MAX];
  if (realpath(existing.c_str(), real) == nullptr) {
    *error = "cannot use " + existing + " for the store: " + strerror(errno);
    return false;
  }
  std::string path = real;
  std::string intended = path;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name)
    intended += (intended == "/" ? "" : "/") + *name;
  std::string problem = folderChainProblem(path, missing.empty());
  for (auto name = missing.rbegin(); problem.empty() && name != missing.rend(); ++name) {
    path += (path == "/" ? "" : "/") + *name;
    // 0755 less the umask: never writable by others, which a umask of 002 would otherwise
    // give it (and the check below refuse).
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + path + ": " + strerror(errno);
      return false;
    }
  }
  if (problem.empty()) problem = folderChainProblem(path, true, &device_, &inode_);
  if (!problem.empty()) {
    *error = storeFolderMessage(intended, problem);
    return false;
  }
  storeFolderFd_ = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (storeFolderFd_ < 0 || fstat(storeFolderFd_, &st) != 0 || st.st_dev != device_ ||
      st.st_ino != inode_) {
    *error = storeFolderMessage(path, path + " changed while it was checked");
    return false;
  }
  storeFolder_ = path;
  *canonical = path;
  return true;
}

void RunGuard::setRoot(const std::string &root, bool hostMade) {
  root_ = root;
  hostMadeRoot_ = hostMade;
}

std::string RunGuard::runProblem() const {
  std::string problem;
  if (storeFolderFd_ >= 0) {
    dev_t device = 0;
    ino_t inode = 0;
    problem = folderChainProblem(storeFolder_, true, &device, &inode);
    if (problem.empty() && (device != device_ || inode != inode_))
      problem = storeFolder_ + " is not the folder the host started on: it was moved or replaced";
    if (!problem.empty()) return storeFolderMessage(storeFolder_, problem);
  }
  if (hostMadeRoot_) {
    problem = folderChainProblem(root_, true);
    if (problem.empty()) problem = simCopyProblem(root_);
    if (!problem.empty())
      return root_ + " is no longer safe to run from (" + problem + "); nothing in it is run";
  }
  return "";
}

std::string RunGuard::moduleFileProblem() const {
  return root_.empty() ? "" : devhost::moduleFileProblem(root_);
}

}  // namespace devhost
