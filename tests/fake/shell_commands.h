// The exact-command recorder: every text the module hands to system(), whole (redirections
// included), in call order. A program that wants it defines system() as
//   extern "C" int system(const char *command) { return fake::recordShellCommand(command); }
// The command then still runs through /bin/sh, so the recording scripts a test puts first on
// PATH prove that it went through the shell.
#ifndef IPV6_TESTS_FAKE_SHELL_COMMANDS_H_
#define IPV6_TESTS_FAKE_SHELL_COMMANDS_H_

#include <string>
#include <vector>

namespace fake {

// Records |command| ("(null)" for null) and runs it with the C library's system(); returns
// what that returned.
int recordShellCommand(const char *command);

// The commands recorded since the last clearShellCommands(), in call order.
const std::vector<std::string> &shellCommands();
void clearShellCommands();

}  // namespace fake

#endif  // IPV6_TESTS_FAKE_SHELL_COMMANDS_H_
