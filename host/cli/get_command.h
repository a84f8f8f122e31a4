// ipv6-devhost get: the read command an init script uses to learn the stored settings, as
// firmware has a tool that prints one item of its store.
#ifndef IPV6_HOST_CLI_GET_COMMAND_H_
#define IPV6_HOST_CLI_GET_COMMAND_H_

namespace devhost {

extern const char kGetUsage[];

// Runs "ipv6-devhost get ..." (argv[1] is "get"): prints the named items of the store file as
// shell assignments and returns 0, or prints why not on standard error and returns 125.
int runGetCommand(int argc, char **argv);

}  // namespace devhost

#endif  // IPV6_HOST_CLI_GET_COMMAND_H_
