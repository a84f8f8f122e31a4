// setIPv6WanCfgRelease: takes the global addresses off the WAN interface and stops the DHCPv6
// client; nothing is stored, so there is no commit and no restart.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/ipv6_tables.h"
#include "module/handlers.h"
#include "module/reply.h"

namespace {

constexpr size_t kCommandSize = 128;

struct ReleaseCommand {
  char text[kCommandSize];
};

void removeAddress(const IfInet6Entry *entry, void *context) {
  char addr[kIPv6TextSize];
  formatIPv6Colon(entry->addrBytes, addr);
  ReleaseCommand *command = static_cast<ReleaseCommand *>(context);
  // The WAN always takes its addresses as /64, whatever length the table gives.
  snprintf(command->text, sizeof command->text, "ifconfig eth1 del %s/64", addr);
  // A failed removal does not stop the others.
  [[maybe_unused]] int status = system(command->text);
}

}  // namespace

int setIPv6WanCfgRelease(void *conn, void *, void *route) {
  ReleaseCommand command;
  memset(&command, 0, sizeof command);
  // A table that cannot be opened removes nothing; the client is stopped all the same.
  forEachIfInet6Addr("eth1", false, removeAddress, &command);
  [[maybe_unused]] int stopped = system("killall dhcp6c");
  sendSetReply(conn, route, kWaitNone);
  return 0;
}
