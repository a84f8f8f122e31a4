/*
 * Opens regular files only, and reads a descriptor's content from its start. The kind is checked
 * on the open descriptor, so renaming or replacing the path afterwards cannot change what was
 * checked. The caller owns the returned descriptor and has to close it.
 */
#include "host/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devhost {

std::string fileKindProblem(const std::string &path, mode_t mode) {
  if (S_ISLNK(mode)) return path + " is a symbolic link";
  if (S_ISDIR(mode)) return path + " is a folder";
  if (!S_ISREG(mode)) return path + " is not a regular file (a FIFO, socket or device)";
  return "";
}

int openRegularFile(const std::string &path, int flags, std::string *error) {
  // Not blocking, so that a FIFO put in the file's place cannot hang the open.
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st;
  if (fd < 0) {
    // Saved first, as the lstat below may overwrite errno.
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
  // Back to blocking reads and writes: the flag only guarded the open.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool readFromStart(int fd, size_t limit, std::string *out) {
  char buf[4096];
  off_t offset = 0;
  size_t start = out->size();
  // The limit is tested between reads, so the text can overshoot it: with a limit of 5000, two
  // full reads append 8192 bytes.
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
