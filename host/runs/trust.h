// What the host trusts to keep its store in and to run from: folders and programs that only the
// user running it (and root) can change, and files the module can open under a simulated root
// without blocking or leaving it. Every run of a handler or of the init script finds the init
// script and the commands by name again, so these are checked when the host starts and again
// before each run.
#ifndef IPV6_HOST_RUNS_TRUST_H_
#define IPV6_HOST_RUNS_TRUST_H_

#include <sys/types.h>

#include <string>

namespace devhost {

// Marks a root that this program copied from sim/, so that --reset never removes a folder of
// the user's and a root named with --root is known for a copy the host made.
constexpr char kCopyMarker[] = ".devhost-sim-copy";

// Why |folder| (absolute, no symbolic links, "." or "..") or a folder above it could be changed
// by someone other than this user and root, or "". With |own| the folder itself must be this
// user's and writable by nobody else, sticky bit or not; without it, it is held to the rule of
// the folders above: this user's or root's, and writable by others only with the sticky bit,
// which keeps them from renaming or removing what they do not own (as in /tmp). The first
// folder that fails is named: "PATH is not yours", "PATH is writable by others than you",
// "PATH is neither yours nor root's", "PATH is writable by others than you and not sticky",
// "PATH is a symbolic link", "PATH is not a folder", "PATH is missing". |device| and |inode|,
// when not null, receive those of |folder| as found.
std::string folderChainProblem(const std::string &folder, bool own, dev_t *device = nullptr,
                               ino_t *inode = nullptr);

// Why the copy of sim/ at |root| cannot be run from, or "": the root, its marker, bin/ and every
// entry of bin/ must be this user's, writable by nobody else, and folders or regular files
// (not symbolic links) as they should be. The first path that fails is named as
// folderChainProblem names it.
std::string simCopyProblem(const std::string &root);

// Why the module must not run on the simulated root |root| now, or "": each file it opens there
// (the kernel tables, the resolver file, the DHCPv6 server's file) must be missing or a regular
// file reached beneath the root, as openInRoot opens it.
std::string moduleFileProblem(const std::string &root);

// The store folder and the root the runs use, checked before each run. Holds the store folder
// open, so that a folder put in its place later cannot pass for it by reusing its inode.
class RunGuard {
 public:
  RunGuard() = default;
  ~RunGuard();
  RunGuard(const RunGuard &) = delete;
  RunGuard &operator=(const RunGuard &) = delete;

  // Checks |folder| (absolute) as the store folder: first the folders above the part that is
  // missing, which is then made (0755), then the whole as folderChainProblem(own) checks it.
  // Sets |canonical| to the folder with its symbolic links resolved, the path the host uses
  // from then on. False with |error| (the message to print) when the folder is refused.
  bool takeStoreFolder(const std::string &folder, std::string *canonical, std::string *error);
  // The root runs are made on, "" for the live machine; |hostMade| for a copy of sim/, which
  // must stay safe to run from.
  void setRoot(const std::string &root, bool hostMade);

  // "" when a handler or the init script may run now; otherwise why not: the store folder
  // moved, replaced or open to others, or a copy of sim/ that others could change.
  std::string runProblem() const;
  // "" when the module may open its files under a simulated root now (always on the live
  // machine); otherwise why not.
  std::string moduleFileProblem() const;

 private:
  std::string storeFolder_;
  int storeFolderFd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string root_;
  bool hostMadeRoot_ = false;
};

}  // namespace devhost

#endif  // IPV6_HOST_RUNS_TRUST_H_
