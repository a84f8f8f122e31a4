// ipv6-devhost: runs the IPv6 module on a development machine. See options.cc for the usage.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/cli/call.h"
#include "host/cli/get_command.h"
#include "host/cli/options.h"
#include "host/cli/schema.h"
#include "host/cli/setup.h"
#include "host/common/text.h"
#include "host/http/http.h"
#include "host/runs/dispatch.h"

namespace {

void onInheritedIgnoredSignal(int) {}

// exec keeps a signal that is ignored ignored, so one ignored when the host starts (nohup
// ignores SIGHUP) would stay ignored in the init script, the module's commands and the daemons
// they start. A handler that does nothing keeps the host's own behaviour, and exec gives every
// child the default. An ignored SIGCHLD becomes the default instead: ignoring it would make the
// kernel reap the host's children before the host can wait for them. Signals between 32 and
// SIGRTMIN are the C library's own and stay as they are.
void giveChildrenDefaultSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || (sig >= 32 && sig < SIGRTMIN)) continue;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = sig == SIGCHLD ? SIG_DFL : onInheritedIgnoredSignal;
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // First of all, before any fork (the committer's is a copy of this process): a password
  // given on the command line is taken out of what the process list shows.
  std::vector<std::string> arguments;
  std::vector<std::string> hidden = devhost::hideSecretArguments(argc, argv, &arguments);
  std::vector<char *> args;
  for (std::string &argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);
  argv = args.data();
  for (const std::string &name : hidden) {
    fprintf(stderr,
            "ipv6-devhost: the value of %s is hidden from the process list now; it showed "
            "there until the host started: give secrets with --vars FILE or --vars -\n",
            devhost::escapeControls(name).c_str());
  }
  // Descriptors left open by whatever started the host (a shell, a terminal, make) are not
  // the host's to pass on: the init script, the module's commands and the daemons they start
  // get 0 to 2 only. The host opens its own close-on-exec.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  giveChildrenDefaultSignals();
  // What the module prints reaches the capture in the order printed, across both streams.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
                    strcmp(argv[1], "help") == 0)) {
    fputs(devhost::kUsage, stdout);
    return 0;
  }
  // Reads the store file only: no module, no router, no lock on the store.
  if (argc >= 2 && strcmp(argv[1], "get") == 0) return devhost::runGetCommand(argc, argv);
  // The module's tables of variables and keys, from the headers it is compiled from.
  if (argc >= 2 && strcmp(argv[1], "schema") == 0) return devhost::runSchemaCommand(argc, argv);
  devhost::HostOptions options;
  std::string error;
  if (!devhost::parseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "ipv6-devhost: %s\n\n%s", devhost::escapeLines(error).c_str(), devhost::kUsage);
    return devhost::kHostFailure;
  }
  if (!devhost::readVarsFile(&options, &error) || !devhost::setUpHost(options, &error)) {
    fprintf(stderr, "ipv6-devhost: %s\n", devhost::escapeLines(error).c_str());
    return devhost::kHostFailure;
  }
  int status = 0;
  if (options.command == "call") {
    status = devhost::runCallCommand(options);
  } else {
    devhost::ServeOptions serve;
    serve.listen = options.listen;
    serve.webDir = options.webDir.empty() ? IPV6_DEVHOST_WEB_DIR : options.webDir;
    status = devhost::serveHttp(serve);
  }
  // The simulated router's daemons are this host's: they end with it.
  devhost::runtime().router.stopSimulatedDaemons(devhost::runtime().storePath);
  return status;
}
