// The command line, and the set-up both commands share: the router root, the store and the
// module.
#ifndef IPV6_HOST_OPTIONS_H_
#define IPV6_HOST_OPTIONS_H_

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
  std::string initScript;  // default: ROOT/bin/init.sh; none on the live machine
  bool reset = false;
  std::string handler;                                    // call: the handler name
  std::vector<std::pair<std::string, std::string>> vars;  // call: name=value pairs
};

extern const char kUsage[];

// False with |error| for an unknown option, a missing value or a malformed variable.
bool parseOptions(int argc, char **argv, HostOptions *options, std::string *error);

// Prepares the root (copy of sim/ or the one given), exports its environment, loads or creates
// the store and loads the module. False with |error| (the message to print) on failure.
bool setUpHost(const HostOptions &options, std::string *error);

// Runs one handler for `call`; returns the exit status.
int runCallCommand(const HostOptions &options);

}  // namespace devhost

#endif  // IPV6_HOST_OPTIONS_H_
