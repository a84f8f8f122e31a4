// The command line of both commands.
#ifndef IPV6_HOST_CLI_OPTIONS_H_
#define IPV6_HOST_CLI_OPTIONS_H_

#include <string>
#include <vector>

namespace devhost {

struct HostOptions {
  std::string command;     // "serve" or "call"
  std::string storePath;   // default: ./.devhost/store.json
  std::string root;        // "" for the simulated copy beside the store, "/" for the live machine
  std::string modulePath;  // default: the ipv6module.so of this build
  std::string listen = "127.0.0.1:8080";
  std::string webDir;      // default: the repository's web/ folder
  std::string initScript;  // default: router/init.sh on a simulated root; none when live
  bool reset = false;
  std::string handler;                                    // call: the handler name
  std::vector<std::pair<std::string, std::string>> vars;  // call: name=value pairs
  std::string varsFile;                                   // call: --vars FILE, "-" for stdin
};

// The exit status of call, and of serve before it serves, when the host itself fails: bad
// options, a set-up that failed, an unknown handler, a commit that did not land.
constexpr int kHostFailure = 125;

extern const char kUsage[];

// False with |error| for an unknown option, a missing value or a malformed variable.
bool parseOptions(int argc, char **argv, HostOptions *options, std::string *error);

// Adds the variables of --vars (one name=value a line) before those of the command line, which
// win. False with |error| when the file cannot be read or a line is not name=value.
bool readVarsFile(HostOptions *options, std::string *error);

// Overwrites, in the process's own argument memory (what /proc/PID/cmdline and ps show), the
// value of every NAME=VALUE argument whose name holds a password, after |saved| has taken a
// copy of all arguments. Returns the names hidden.
std::vector<std::string> hideSecretArguments(int argc, char **argv,
                                             std::vector<std::string> *saved);

}  // namespace devhost

#endif  // IPV6_HOST_CLI_OPTIONS_H_
