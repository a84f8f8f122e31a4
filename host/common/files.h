// Opening and reading the files the host keeps and watches.
#ifndef IPV6_HOST_COMMON_FILES_H_
#define IPV6_HOST_COMMON_FILES_H_

#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace devhost {

// Opens a file beside the store (the file itself, its lock, claim and pending files) with
// |flags| (O_CREAT gives mode 0600), never following a symbolic link, close-on-exec. -1 with
// |error| naming the file when it is a link, a folder or anything but a regular file, or when
// it cannot be opened.
// A file with a second name (a hard link) is refused too, unless |hardLinksTaken|: the store
// file itself is only read through this and replaced by a rename, never written in place.
int openRegularFile(const std::string &path, int flags, std::string *error,
                    bool hardLinksTaken = false);

// Opens |path|, a file under |root| ("" or "/" for the live machine), for reading: resolved
// beneath |root| (a symbolic link that leads out of it is refused), never blocking, regular
// files only, close-on-exec. -1 with |error| naming the file when it is refused, or with ""
// when it does not exist.
int openInRoot(const std::string &root, const std::string &path, std::string *error);

// "PATH is a symbolic link" (a folder, not a regular file) for a mode that is not a regular
// file's; "" for one that is.
std::string fileKindProblem(const std::string &path, mode_t mode);

// The pids ("12, 34") of the other processes that have the file |fd| is open on open too;
// "" when there are none or they cannot be told.
std::string fileHolders(int fd);

// The pids of the other processes holding an flock on the file |fd| is open on, as the
// kernel's list of locks names them (those still alive); where it names none alive (a lock
// taken before a fork names the process that took it), those that have the file open.
std::string lockHolders(int fd);

// Appends what |fd| holds from its start (whatever its offset) to |out|, until its end or
// until |out| holds at least |limit| bytes. False, with errno, when a read fails; |out| then
// holds what came before.
bool readFromStart(int fd, size_t limit, std::string *out);

}  // namespace devhost

#endif  // IPV6_HOST_COMMON_FILES_H_
