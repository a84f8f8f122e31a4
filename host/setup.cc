#include "host/setup.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/clock.h"
#include "host/dispatch.h"
#include "host/files.h"
#include "host/store_commit.h"
#include "host/text.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

// Two hosts on one store would each commit their own working copy over the other's saves, so
// a host keeps an flock on STORE.host for as long as it runs.
bool claimStore(const std::string &storePath, std::string *error) {
  std::string path = storePath + ".host";
  int fd = openRegularFile(path, O_RDWR | O_CREAT, error);
  if (fd < 0) {
    *error += "; remove it, or give another --store";
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = "";
    ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
    pid[n > 0 ? n : 0] = '\0';
    pid[strcspn(pid, "\n")] = '\0';
    *error = "the store " + storePath + " is in use by another ipv6-devhost (pid " +
             (pid[0] != '\0' ? pid : "unknown") + "); stop it or give another --store";
    close(fd);
    return false;
  }
  std::string text = std::to_string(getpid()) + "\n";
  // A failed write only leaves the pid out of a second host's message.
  if (ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) < 0) text.clear();
  return true;  // |fd| stays open: the claim lasts until the process ends
}

// The store path must be a regular file or nothing: a FIFO would hang every read, a folder
// fail them, and a link be replaced by the first commit's rename.
bool checkStorePath(const std::string &storePath, std::string *error) {
  struct stat st;
  if (lstat(storePath.c_str(), &st) != 0) return true;
  std::string problem = fileKindProblem(storePath, st.st_mode);
  if (problem.empty()) return true;
  *error = problem + (S_ISLNK(st.st_mode) ? "; give the file it points to with --store"
                                          : "; give a store file with --store");
  return false;
}

// The lock and pending files are opened again by every commit; refused here, a link among
// them stops the host before it does anything.
bool checkCommitFiles(const std::string &storePath, std::string *error) {
  for (const char *suffix : {".lock", ".pending"}) {
    int fd = openRegularFile(storePath + suffix, O_RDWR | O_CREAT, error);
    if (fd < 0) {
      *error += "; remove it, or give another --store";
      return false;
    }
    close(fd);
  }
  return true;
}

std::string absolute(const std::string &path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The committers of an earlier run may still be on their way (they commit about a second
// after a save): loading before they land would lose those saves from the working copy, and
// removing the file before they land (--reset) would bring the old settings back.
// The processes that have the file |fd| is open on open too: the committers holding its lock.
// (The kernel's list of locks names the process that took a lock, here the host that forked
// the committer, which may be long gone.)
std::string fileHolders(int fd) {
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

// True when every commit of an earlier run has landed (or there was none) within 5 s;
// otherwise false, with |holders| naming the processes still on their way.
bool waitForPendingCommits(const std::string &storePath, std::string *holders) {
  std::string error;
  int fd = openRegularFile(storePath + ".pending", O_RDWR | O_CREAT, &error);
  if (fd < 0) return true;
  bool waited = false;
  bool landed = false;
  for (int tries = 0; tries < 250; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      landed = true;
      break;
    }
    if (!waited) fprintf(stderr, "ipv6-devhost: waiting for a commit of an earlier run\n");
    waited = true;
    usleep(20 * 1000);
  }
  if (!landed) *holders = fileHolders(fd);
  close(fd);
  return landed;
}

}  // namespace

bool setUpHost(const HostOptions &o, std::string *error) {
  HostRuntime &rt = runtime();
  rt.storePath = absolute(o.storePath.empty() ? ".devhost/store.json" : o.storePath);
  std::string storeDir = fs::path(rt.storePath).parent_path().string();
  std::error_code ec;
  fs::create_directories(storeDir, ec);
  if (ec) {
    *error = "cannot create " + storeDir + ": " + ec.message();
    return false;
  }

  if (!checkStorePath(rt.storePath, error) || !claimStore(rt.storePath, error) ||
      !checkCommitFiles(rt.storePath, error)) {
    return false;
  }
  std::string holders;
  if (!waitForPendingCommits(rt.storePath, &holders) && o.reset) {
    // Removed now, the store would take that commit's settings when it lands, and the next
    // host would load them as if the reset had never been.
    *error = "--reset: a commit of an earlier run (pid " + (holders.empty() ? "unknown" : holders) +
             ") is still on its way after 5 s; nothing was removed. Let it land (or stop it) " +
             "and reset again";
    return false;
  }

  std::string root;
  if (o.root.empty()) {
    root = storeDir + "/root";
    if (!prepareSimRoot(IPV6_DEVHOST_SIM_DIR, root, o.reset, error)) return false;
  } else if (o.root != "/") {
    root = absolute(o.root);
    if (!fs::is_directory(root, ec)) {
      *error = "--root " + o.root + " is not a folder";
      return false;
    }
  }
  if (root.empty()) {
    unsetenv("IPV6_MODULE_ROOT");
  } else {
    exportRootEnvironment(root);
  }
  rt.router = Router(root, o.initScript.empty() ? "" : absolute(o.initScript));

  if (o.reset) {
    unlink(rt.storePath.c_str());
  }
  removeStaleCommitFiles(rt.storePath);
  struct stat st;
  if (lstat(rt.storePath.c_str(), &st) != 0) {
    rt.store = Store();
    rt.store.raiseGeneration(wallMicroseconds());
    std::string why;
    if (commitStoreFile(rt.storePath, rt.store, &why) == CommitOutcome::kFailed) {
      *error = "cannot create the store file: " + why;
      return false;
    }
    fprintf(stderr, "ipv6-devhost: created %s from the factory defaults\n",
            escapeControls(rt.storePath).c_str());
  } else if (!rt.store.loadFile(rt.storePath, error)) {
    *error += "\nthe store file is left as it is; mend it, or start afresh with --reset";
    return false;
  } else {
    rt.store.raiseGeneration(wallMicroseconds());
  }

  std::string modulePath = o.modulePath.empty() ? IPV6_DEVHOST_MODULE : absolute(o.modulePath);
  if (!loadModule(modulePath, error)) return false;
  fprintf(stderr, "ipv6-devhost: module %s, store %s (generation %lld), root %s\n",
          escapeControls(modulePath).c_str(), escapeControls(rt.storePath).c_str(),
          static_cast<long long>(rt.store.generation()),
          root.empty() ? "/ (the live machine)" : escapeControls(root).c_str());
  return true;
}

}  // namespace devhost
