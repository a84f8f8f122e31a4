/*
 * Keeps each command's text in one process-wide list before running it. The real system() is
 * looked up with RTLD_NEXT, because a plain call would re-enter a program's own system() and
 * recurse.
 */
#include "tests/fake/shell_commands.h"

#include <dlfcn.h>

namespace fake {
namespace {

std::vector<std::string> &recorded() {
  static std::vector<std::string> commands;
  return commands;
}

}  // namespace

int recordShellCommand(const char *command) {
  recorded().push_back(command == nullptr ? "(null)" : command);
  using SystemFn = int (*)(const char *);
  static SystemFn realSystem = reinterpret_cast<SystemFn>(dlsym(RTLD_NEXT, "system"));
  return realSystem(command);
}

const std::vector<std::string> &shellCommands() {
  return recorded();
}

void clearShellCommands() {
  recorded().clear();
}

}  // namespace fake
