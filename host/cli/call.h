// `ipv6-devhost call`: one handler in this process, the reply alone on standard output.
#ifndef IPV6_HOST_CLI_CALL_H_
#define IPV6_HOST_CLI_CALL_H_

#include "host/cli/options.h"

namespace devhost {

// Runs the handler |options| names once, on a host already set up; returns the exit status.
int runCallCommand(const HostOptions &options);

}  // namespace devhost

#endif  // IPV6_HOST_CLI_CALL_H_
