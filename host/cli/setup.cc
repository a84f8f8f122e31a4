#include "host/cli/setup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/common/clock.h"
#include "host/common/files.h"
#include "host/common/text.h"
#include "host/runs/dispatch.h"
#include "host/runs/trust.h"
#include "host/store/store_commit.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

constexpr int kStartLockWaitMs = 5000;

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

// A copy of sim/ named with --root is run from as the default copy is, so it is held to the same
// rule: this user's alone, and the folders above it too. A folder without the marker is the
// user's own choice, taken as it is.
bool checkNamedRoot(std::string *root, bool *hostMade, std::string *error) {
  struct stat st;
  *hostMade = lstat((*root + "/" + kCopyMarker).c_str(), &st) == 0;
  if (!*hostMade) return true;
  char real[PATH_MAX];
  if (realpath(root->c_str(), real) == nullptr) {
    *error = "--root " + *root + ": " + strerror(errno);
    return false;
  }
  std::string problem = folderChainProblem(real, true);
  if (problem.empty()) problem = simCopyProblem(real);
  if (!problem.empty()) {
    *error = "--root " + *root + " is a copy that ipv6-devhost made (it holds " + kCopyMarker +
             "), and others than you could have changed it (" + problem +
             "); nothing in it is run. Make it and the folders above it yours alone, or remove " +
             *root + "/" + kCopyMarker + " to run on it as it is";
    return false;
  }
  *root = real;
  return true;
}

}  // namespace

bool setUpHost(const HostOptions &o, std::string *error) {
  HostRuntime &rt = runtime();
  std::string given = absolute(o.storePath.empty() ? ".devhost/store.json" : o.storePath);
  // From here on the store folder is named by its path with every link resolved: that is the
  // path checked, now and before each run.
  std::string storeDir;
  if (!rt.guard.takeStoreFolder(fs::path(given).parent_path().string(), &storeDir, error))
    return false;
  rt.storePath = (storeDir == "/" ? "" : storeDir) + "/" + fs::path(given).filename().string();
  std::error_code ec;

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

  // A process that keeps STORE.lock would have the host wait for it for ever, and silently.
  std::string why;
  if (!removeStaleCommitFiles(rt.storePath, kStartLockWaitMs, &why)) {
    *error = why + "; nothing was loaded or removed. Let it end (or stop it) and start again";
    return false;
  }
  std::string root;
  bool hostMade = false;
  if (o.root.empty()) {
    root = storeDir + "/root";
    if (!prepareSimRoot(IPV6_DEVHOST_SIM_DIR, root, o.reset, error)) return false;
    hostMade = true;
  } else if (o.root != "/") {
    root = absolute(o.root);
    if (!fs::is_directory(root, ec)) {
      *error = "--root " + o.root + " is not a folder";
      return false;
    }
    if (!checkNamedRoot(&root, &hostMade, error)) return false;
  }
  rt.guard.setRoot(root, hostMade);
  if (root.empty()) {
    unsetenv("IPV6_MODULE_ROOT");
  } else {
    exportRootEnvironment(root);
  }
  // A simulated root runs the router's own script, from the repository, with the stand-ins of
  // its bin/ first on PATH for the daemons and commands it starts.
  static const char *const kStandIns[] = {"ip", "radvd", "dhcp6c", "dhcp6s", "pppd"};
  if (!o.initScript.empty()) {
    rt.router = Router(root, absolute(o.initScript));
  } else if (!root.empty()) {
    rt.router = Router(root, IPV6_DEVHOST_ROUTER_DIR "/init.sh",
                       {std::begin(kStandIns), std::end(kStandIns)});
  } else {
    rt.router = Router(root, "");
  }

  if (o.reset) {
    unlink(rt.storePath.c_str());
  }
  struct stat st;
  if (lstat(rt.storePath.c_str(), &st) != 0) {
    rt.store = Store();
    rt.store.raiseGeneration(wallMicroseconds());
    if (commitStoreFile(rt.storePath, rt.store, &why, kStartLockWaitMs) == CommitOutcome::kFailed) {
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
