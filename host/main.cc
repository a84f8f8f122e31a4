// ipv6-devhost: runs the IPv6 module on a development machine. See options.cc for the usage.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "host/call.h"
#include "host/http.h"
#include "host/options.h"
#include "host/setup.h"

int main(int argc, char **argv) {
  // Descriptors left open by whatever started the host (a shell, a terminal, make) are not
  // the host's to pass on: the init script, the module's commands and the daemons they start
  // get 0 to 2 only. The host opens its own close-on-exec.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // What the module prints reaches the capture in the order printed, across both streams.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
                    strcmp(argv[1], "help") == 0)) {
    fputs(devhost::kUsage, stdout);
    return 0;
  }
  devhost::HostOptions options;
  std::string error;
  if (!devhost::parseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "ipv6-devhost: %s\n\n%s", error.c_str(), devhost::kUsage);
    return devhost::kHostFailure;
  }
  if (!devhost::setUpHost(options, &error)) {
    fprintf(stderr, "ipv6-devhost: %s\n", error.c_str());
    return devhost::kHostFailure;
  }
  if (options.command == "call") return devhost::runCallCommand(options);
  devhost::ServeOptions serve;
  serve.listen = options.listen;
  serve.webDir = options.webDir.empty() ? IPV6_DEVHOST_WEB_DIR : options.webDir;
  return devhost::serveHttp(serve);
}
