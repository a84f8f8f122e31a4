// What the host knows of the commits its calls started. An apply sequence forks a committer that
// writes the working copy to the store file about a second later, in a process of its own, so
// the host learns of a failed commit only afterwards: once no committer is left, a commit whose
// snapshot the file does not hold has failed. The working copy then takes back what that commit
// changed, so that it says what the router holds after a restart, and a page reading the
// settings back sees that they were not kept.
#ifndef IPV6_HOST_STORE_COMMITS_H_
#define IPV6_HOST_STORE_COMMITS_H_

#include <string>
#include <vector>

#include "host/runs/dispatch.h"

namespace devhost {

// Notes the commit of |record|'s apply sequence, when it ran one (it ran the init script).
void noteCommit(const CallRecord &record);

// When no committer is running, settles every noted commit: one that landed is forgotten; for
// one that did not, every item it changed that no later call changed again is put back to the
// store file's value. The files the module rendered from a taken-back item under the root
// (/var/dhcp6s.conf with MIB_IPV6_DHCP6S_CFG) go back to what they held before, and the init
// script then runs again with "all", so that the services follow the store. Returns the log
// lines: one per failed commit, one per file put back, one for the init script; empty while
// committers run.
std::vector<std::string> settleCommits();

// "committed" when the working copy is what the store file holds; "committing" when it is what
// a committer still on its way writes; "uncommitted" when it holds changes no commit covers (a
// save of the router advertisements, which stores without committing).
const char *workingCopyState();

// The names of the items the working copy holds otherwise than the last commit covers, joined
// by commas ("MIB_IPV6_RADVD_CFG"); empty unless workingCopyState() is "uncommitted".
std::string uncommittedItems();

}  // namespace devhost

#endif  // IPV6_HOST_STORE_COMMITS_H_
