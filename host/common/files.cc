#include "host/common/files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

namespace devhost {

std::string fileKindProblem(const std::string &path, mode_t mode) {
  if (S_ISLNK(mode)) return path + " is a symbolic link";
  if (S_ISDIR(mode)) return path + " is a folder";
  if (!S_ISREG(mode)) return path + " is not a regular file (a FIFO, socket or device)";
  return "";
}

int openRegularFile(const std::string &path, int flags, std::string *error, bool hardLinksTaken) {
  // Not blocking, so that a FIFO put in the file's place cannot hang the open.
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st;
  if (fd < 0) {
    int err = errno;
    bool odd = lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    *error = odd ? fileKindProblem(path, st.st_mode) : path + ": " + strerror(err);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error =
        fstat(fd, &st) != 0 ? path + ": " + strerror(errno) : fileKindProblem(path, st.st_mode);
    close(fd);
    return -1;
  }
  // O_NOFOLLOW stops symbolic links only: a second name of the same file would have the
  // host write into a file somewhere else.
  if (st.st_nlink > 1 && !hardLinksTaken) {
    *error = path + " has another hard link (link count " + std::to_string(st.st_nlink) + ")";
    close(fd);
    return -1;
  }
  // Back to blocking reads and writes: the flag only guarded the open.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int openInRoot(const std::string &root, const std::string &path, std::string *error) {
  error->clear();
  // Not blocking, so that a FIFO in a file's place cannot hang the open; O_NOCTTY, so that a
  // terminal there does not become the host's.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd;
  if (root.empty() || root == "/") {
    fd = open(path.c_str(), kFlags);
  } else {
    int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      *error = root + ": " + strerror(errno);
      return -1;
    }
    std::string inside = path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
    while (!inside.empty() && inside[0] == '/') inside.erase(0, 1);
    open_how how;
    memset(&how, 0, sizeof how);
    how.flags = kFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    fd = static_cast<int>(syscall(SYS_openat2, dir, inside.c_str(), &how, sizeof how));
    int err = errno;
    close(dir);
    errno = err;
  }
  if (fd < 0) {
    if (errno == EXDEV)
      *error = path + " leads out of " + root + " through a symbolic link";
    else if (errno != ENOENT)
      *error = path + ": " + strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file (a FIFO, socket or device)";
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Committers holding a lock on the pending file hold it through the host that forked them, and
// the kernel's list of locks names that host, which may be long gone: the processes that have
// the file open are the ones to name.
std::string fileHolders(int fd) {
  namespace fs = std::filesystem;
  struct stat mine;
  if (fstat(fd, &mine) != 0) return "";
  std::string pids;
  pid_t self = getpid();
  std::error_code ec;
  for (const fs::directory_entry &process : fs::directory_iterator("/proc", ec)) {
    std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stol(name) == self)
      continue;
    std::error_code fdError;
    for (const fs::directory_entry &open : fs::directory_iterator(process.path() / "fd", fdError)) {
      struct stat st;
      if (stat(open.path().c_str(), &st) == 0 && st.st_dev == mine.st_dev &&
          st.st_ino == mine.st_ino) {
        pids += (pids.empty() ? "" : ", ") + name;
        break;
      }
    }
  }
  return pids;
}

// Processes waiting for the lock have the file open as well as its holder: the kernel's list
// tells them apart (a waiter's line has "->" before its kind).
std::string lockHolders(int fd) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return "";
  std::string pids;
  FILE *locks = fopen("/proc/locks", "re");
  if (locks != nullptr) {
    char line[256];
    while (fgets(line, sizeof line, locks) != nullptr) {
      char kind[16];
      long pid = 0;
      unsigned major = 0;
      unsigned minor = 0;
      unsigned long long inode = 0;
      if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major, &minor, &inode) !=
              5 ||
          strcmp(kind, "FLOCK") != 0 || makedev(major, minor) != mine.st_dev ||
          inode != mine.st_ino || pid <= 0 || pid == getpid() ||
          (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) {
        continue;
      }
      pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    }
    fclose(locks);
  }
  return pids.empty() ? fileHolders(fd) : pids;
}

bool readFromStart(int fd, size_t limit, std::string *out) {
  char buf[4096];
  off_t offset = 0;
  size_t start = out->size();
  while (out->size() - start < limit) {
    ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

}  // namespace devhost
