// The set-up both commands share: the store and the files beside it, the router root and the
// module.
#ifndef IPV6_HOST_CLI_SETUP_H_
#define IPV6_HOST_CLI_SETUP_H_

#include <string>

#include "host/cli/options.h"

namespace devhost {

// Checks and claims the store, waits for the commits of an earlier run, prepares the root (copy
// of sim/ or the one given), exports its environment, loads or creates the store and loads the
// module. False with |error| (the message to print) on failure.
bool setUpHost(const HostOptions &options, std::string *error);

}  // namespace devhost

#endif  // IPV6_HOST_CLI_SETUP_H_
