// The router the module acts on: a simulated root (a copy of the repository's sim/ folder, or
// any folder given with --root) or the live machine. Interface facts come from
// ROOT/sys/class/net/IF/, the init script is the one the host names (the repository's
// router/init.sh on a simulated root unless another is given), and the simulated commands and
// daemons log to ROOT/var/log/commands.log.
#ifndef IPV6_HOST_RUNS_ROUTER_H_
#define IPV6_HOST_RUNS_ROUTER_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "host/runs/watcher.h"

namespace devhost {

struct InitRun {
  std::string command;  // script and argument
  int status = 0;       // exit status, or -1 when it could not run
  std::vector<std::string> output;
};

class Router {
 public:
  // |root| is "" for the live machine; |initScript| "" means no script. |standIns| are the
  // programs that must be in ROOT/bin before the script runs: the router's own script starts
  // them by name, and without the simulated ones it would reach this machine's own.
  Router(std::string root, std::string initScript, std::vector<std::string> standIns = {});

  bool live() const { return root_.empty(); }
  const std::string &root() const { return root_; }
  // |path| as seen from the host: the root prefixed.
  std::string hostPath(const std::string &path) const { return root_ + path; }

  // The address file's text ("00:11:22:aa:bb:cc"), empty when unreadable.
  std::string macText(const std::string &ifname);
  // macText as six bytes. False when the text is not six hexadecimal pairs.
  bool hardwareAddress(const std::string &ifname, uint8_t mac[6]);
  // 0 when operstate says the link is up (or "unknown", as for PPP links), -1 otherwise.
  int linkStatus(const std::string &ifname);

  // The init script's path ("" without one), and the command that runs it with |arg| as a
  // trace shows it.
  std::string initScript() const;
  std::string initCommand(const std::string &arg) const;
  // Runs the init script with |arg| and |extraEnv| ("NAME=value") added, and waits for it.
  InitRun runInitScript(const std::string &arg, const std::vector<std::string> &extraEnv) const;
  // Ends what the init script left running on a simulated root (the stand-in daemons and their
  // supervisors: every process whose environment names this root and |storePath|, the store
  // the host gives its scripts): SIGTERM, up to 3 s to end, then SIGKILL. Nothing on the live
  // machine, where the daemons are the router's and outlive the host.
  void stopSimulatedDaemons(const std::string &storePath) const;

  // The files a call may change: every file under a simulated root; on the live machine the
  // module's own files.
  FileSnapshot snapshotFiles();
  // Lines of the command log, and those added after |offset| bytes.
  size_t commandLogSize() const;
  std::vector<std::string> commandsSince(size_t offset) const;

 private:
  std::string firstLine(const std::string &path) const;
  std::string factLine(const std::string &path);

  std::string root_;
  std::string initScript_;
  std::vector<std::string> standIns_;
  // The simulated root, followed so that a call reads only the files that changed.
  FileWatcher watcher_;
};

// The report the init script ends its run with, lines "report: SERVICE STATE: REASON" among
// |output|, as the X-Devhost-Apply-Report header: "SERVICE=STATE:REASON" a service, joined by
// ", ", REASON percent-encoded as UTF-8 (all but letters, digits and "-._~/"), so that the
// page can split it and decode each reason. "" when the run made no report.
std::string applyReport(const std::vector<std::string> &output);

// Makes |root| a fresh copy of |simDir| when it does not exist yet. With |reset| an earlier
// copy is removed first, but only one that this program made. An earlier copy gets the
// programs of simDir/bin it lacks (made before a stand-in was added); nothing of its own is
// replaced. False with |error| on failure.
bool prepareSimRoot(const std::string &simDir, const std::string &root, bool reset,
                    std::string *error);

// Points the module at |root| (IPV6_MODULE_ROOT) and puts ROOT/bin first on PATH.
void exportRootEnvironment(const std::string &root);

}  // namespace devhost

#endif  // IPV6_HOST_RUNS_ROUTER_H_
