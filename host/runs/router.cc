#include "host/runs/router.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "host/common/files.h"
#include "host/common/text.h"
#include "host/runs/trust.h"

extern char **environ;

namespace devhost {
namespace {

namespace fs = std::filesystem;

constexpr char kCommandLog[] = "/var/log/commands.log";
const char *const kLiveWatched[] = {"/var/dhcp6s.conf", "/var/dnsmasq_resolv.conf",
                                    "/proc/net/if_inet6"};

}  // namespace

// An interface fact that cannot be read is missing, as on a router without the interface; one
// refused (a link out of the root, a FIFO, a device) says so.
std::string Router::firstLine(const std::string &path) const {
  std::string text;
  std::string error;
  if (!readWatchedFile(live() ? "" : root_, path, &text, &error)) {
    if (!error.empty()) {
      fprintf(stderr, "ipv6-devhost: %s; taken as missing\n", escapeControls(error).c_str());
    }
    return "";
  }
  size_t end = text.find('\n');
  return text.substr(0, end);
}

Router::Router(std::string root, std::string initScript, std::vector<std::string> standIns)
    : root_(std::move(root)), initScript_(std::move(initScript)), standIns_(std::move(standIns)) {
  // The command log has its own lines in a trace, and the marker is the host's own.
  if (!live()) watcher_ = FileWatcher(root_, {kCommandLog, std::string("/") + kCopyMarker});
}

bool Router::hardwareAddress(const std::string &ifname, uint8_t mac[6]) {
  std::string text = macText(ifname);
  unsigned b[6];
  char tail;
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
             &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

// A fact file of the simulated root as of now: from the snapshot when inotify vouches for it,
// otherwise read afresh.
std::string Router::factLine(const std::string &path) {
  std::string content;
  if (!live() && watcher_.unchangedContent(path, &content)) {
    return content.substr(0, content.find('\n'));
  }
  return firstLine(hostPath(path));
}

std::string Router::macText(const std::string &ifname) {
  return factLine("/sys/class/net/" + ifname + "/address");
}

int Router::linkStatus(const std::string &ifname) {
  std::string state = factLine("/sys/class/net/" + ifname + "/operstate");
  return state == "up" || state == "unknown" ? 0 : -1;
}

std::string Router::initScript() const {
  return initScript_;
}

std::string Router::initCommand(const std::string &arg) const {
  std::string script = initScript();
  return script.empty() ? "(no init script on the live machine)" : script + " " + arg;
}

// Why the stand-ins are not all there, or "".
static std::string missingStandIn(const std::string &root, const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    std::string path = root + "/bin/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
      return path + " is missing: the router's init script would start this machine's own " + name +
             " (give the root the stand-ins of sim/bin, or another script with --init-script)";
    }
  }
  return "";
}

InitRun Router::runInitScript(const std::string &arg,
                              const std::vector<std::string> &extraEnv) const {
  InitRun run;
  std::string script = initScript();
  run.command = initCommand(arg);
  if (script.empty()) return run;
  if (!live()) {
    std::string missing = missingStandIn(root_, standIns_);
    if (!missing.empty()) {
      run.status = -1;
      run.output.push_back("could not run: " + missing);
      return run;
    }
  }

  char outPath[] = "/tmp/ipv6-devhost-init-XXXXXX";
  // Close-on-exec: the script gets it as its standard output and error only.
  int outFd = mkostemp(outPath, O_CLOEXEC);
  if (outFd >= 0) unlink(outPath);

  std::vector<std::string> envStrings;
  for (char **e = environ; *e != nullptr; ++e) envStrings.push_back(*e);
  for (const std::string &extra : extraEnv) envStrings.push_back(extra);
  std::vector<char *> envp;
  for (std::string &s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string argCopy = arg;
  char *argv[] = {script.data(), argCopy.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  }
  // The script and the daemons it starts begin with every signal at its default and none
  // blocked, whatever the host itself has set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // On a simulated root the daemons the script leaves running are the host's to end, not the
  // terminal's: a group of their own keeps them apart from the host and its committers.
  if (!live()) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  int err = posix_spawn(&pid, script.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    run.status = -1;
    run.output.push_back(std::string("could not run: ") + strerror(err));
  } else {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (outFd >= 0) {
    std::string text;
    readFromStart(outFd, kMaxWatchedFileSize, &text);
    close(outFd);
    for (const std::string &line : splitLines(text)) run.output.push_back(line);
  }
  return run;
}

// Whether the NUL-separated environment |env| holds every entry of |wanted|.
static bool environHolds(const std::string &env, const std::vector<std::string> &wanted) {
  size_t found = 0;
  for (size_t start = 0; start < env.size();) {
    size_t end = env.find('\0', start);
    if (end == std::string::npos) end = env.size();
    for (const std::string &w : wanted) {
      if (env.compare(start, end - start, w) == 0) ++found;
    }
    start = end + 1;
  }
  return found >= wanted.size();
}

void Router::stopSimulatedDaemons(const std::string &storePath) const {
  if (live()) return;
  const std::vector<std::string> wanted = {"IPV6_MODULE_ROOT=" + root_,
                                           "DEVHOST_STORE=" + storePath};
  const pid_t self = getpid();
  std::set<pid_t> told;
  // Rounds of 100 ms, each process told once: a supervisor that is ending starts a short sleep
  // of its own, which a later round finds.
  for (int round = 0; round < 40; ++round) {
    bool any = false;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::end(it); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = static_cast<pid_t>(strtol(name.c_str(), nullptr, 10));
      if (pid == self) continue;
      std::ifstream in(it->path() / "environ", std::ios::binary);
      std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (env.empty() || !environHolds(env, wanted)) continue;
      any = true;
      if (round >= 30) {
        kill(pid, SIGKILL);
      } else if (told.insert(pid).second) {
        kill(pid, SIGTERM);
      }
    }
    if (!any) return;
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

std::string applyReport(const std::vector<std::string> &output) {
  static const char kPrefix[] = "report: ";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string header;
  for (const std::string &line : output) {
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    size_t space = line.find(' ', sizeof kPrefix - 1);
    size_t colon = space == std::string::npos ? space : line.find(": ", space);
    if (colon == std::string::npos) continue;
    std::string service = line.substr(sizeof kPrefix - 1, space - (sizeof kPrefix - 1));
    std::string state = line.substr(space + 1, colon - space - 1);
    // A service or state the header cannot carry as it is was not written by the script.
    bool plain = !service.empty() && !state.empty();
    for (char c : service + state) {
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (!plain) continue;
    if (!header.empty()) header += ", ";
    header += service + "=" + state + ":";
    for (size_t i = colon + 2; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          strchr("-._~/", c) != nullptr) {
        header += static_cast<char>(c);
      } else {
        header += '%';
        header += kDigits[c >> 4];
        header += kDigits[c & 15];
      }
    }
  }
  return header;
}

FileSnapshot Router::snapshotFiles() {
  if (live()) return watcher_.snapshotOf({std::begin(kLiveWatched), std::end(kLiveWatched)});
  return watcher_.snapshot();
}

size_t Router::commandLogSize() const {
  struct stat st;
  if (live() || stat(hostPath(kCommandLog).c_str(), &st) != 0) return 0;
  return static_cast<size_t>(st.st_size);
}

std::vector<std::string> Router::commandsSince(size_t offset) const {
  if (live() || commandLogSize() <= offset) return {};
  std::ifstream in(hostPath(kCommandLog), std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream ss;
  ss << in.rdbuf();
  return splitLines(ss.str());
}

// Gives a fresh copy the modes of a checkout with umask 022, whatever the checkout has:
// folders and programs 0755, other files 0644.
bool setSafeModes(const std::string &root, std::error_code &ec) {
  fs::permissions(root, fs::perms(0755), ec);
  for (fs::recursive_directory_iterator it(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    fs::file_status status = it->symlink_status(ec);
    if (ec || fs::is_symlink(status)) continue;
    bool runnable = fs::is_directory(status) ||
                    (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                             fs::perms::others_exec)) != fs::perms::none;
    fs::permissions(it->path(), fs::perms(runnable ? 0755 : 0644), ec);
  }
  return !ec;
}

bool prepareSimRoot(const std::string &simDir, const std::string &root, bool reset,
                    std::string *error) {
  std::error_code ec;
  bool exists = fs::exists(fs::symlink_status(root, ec));
  std::string problem = exists ? simCopyProblem(root) : "";
  if (!problem.empty()) {
    *error = root + " was not made by ipv6-devhost (" + problem + "); nothing in it is run " +
             "or removed. Remove it, give another --store, or name it with --root " + root +
             " to run on it as it is";
    return false;
  }
  if (reset && exists) {
    fs::remove_all(root, ec);
    if (ec) {
      *error = "cannot remove " + root + ": " + ec.message();
      return false;
    }
    exists = false;
  }
  if (exists) {
    // A stand-in added to sim/ since this copy was made: without it the router's script would
    // find this machine's own program of that name.
    for (fs::directory_iterator it(fs::path(simDir) / "bin", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      fs::path mine = fs::path(root) / "bin" / it->path().filename();
      std::error_code missing;
      if (!it->is_regular_file(missing) || fs::exists(fs::symlink_status(mine, missing))) continue;
      std::string partial = mine.string() + ".partial";
      fs::copy_file(it->path(), partial, fs::copy_options::overwrite_existing, ec);
      bool runnable = (fs::status(it->path(), missing).permissions() & fs::perms::owner_exec) !=
                      fs::perms::none;
      if (!ec) fs::permissions(partial, fs::perms(runnable ? 0755 : 0644), ec);
      if (!ec) fs::rename(partial, mine, ec);
    }
    if (ec) *error = "cannot bring " + root + "/bin up to " + simDir + "/bin: " + ec.message();
    return !ec;
  }
  if (!fs::is_directory(simDir, ec)) {
    *error = "the simulated router " + simDir + " is missing";
    return false;
  }
  fs::create_directories(fs::path(root).parent_path(), ec);
  // Copied beside the final place and renamed, so an interrupted copy is never taken for one.
  // Made afresh by this process (mkdir fails on anything already there), so the copy goes
  // into no folder of someone else's.
  std::string partial = root + ".partial";
  fs::remove_all(partial, ec);
  if (mkdir(partial.c_str(), 0755) != 0) {
    *error = "cannot make " + partial + ": " + strerror(errno);
    return false;
  }
  fs::copy(simDir, partial, fs::copy_options::recursive, ec);
  if (!ec) {
    std::ofstream marker(fs::path(partial) / kCopyMarker);
    marker << "copied from " << simDir << "\n";
  }
  if (!ec) setSafeModes(partial, ec);
  if (!ec) fs::rename(partial, root, ec);
  if (ec) {
    *error = "cannot copy " + simDir + " to " + root + ": " + ec.message();
    fs::remove_all(partial, ec);
    return false;
  }
  return true;
}

void exportRootEnvironment(const std::string &root) {
  setenv("IPV6_MODULE_ROOT", root.c_str(), 1);
  const char *path = getenv("PATH");
  std::string newPath =
      root + "/bin:" + (path == nullptr || *path == '\0' ? "/usr/bin:/bin" : path);
  setenv("PATH", newPath.c_str(), 1);
}

}  // namespace devhost
