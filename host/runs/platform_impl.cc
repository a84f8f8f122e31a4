// The platform functions the module calls, defined by the executable (exported, so the
// dlopened module binds to them): the daemon's side on the host's call record, the store on
// the host's working copy.
#include <net/if_arp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/common/text.h"
#include "host/runs/dispatch.h"
#include "host/store/store_commit.h"
#include "platform/items.h"
#include "platform/platform.h"

using devhost::CallRecord;
using devhost::ReplyKind;
using devhost::RequestVars;
using devhost::runtime;

namespace {

// The handle must be the call in progress; anything else is a module fault, refused.
CallRecord *callOf(void *conn, void *route) {
  CallRecord *current = runtime().current;
  if (current == nullptr || conn != current || route != &current->reply) return nullptr;
  return current;
}

// The call a reply belongs to when it is the call's first; a later one is counted and refused.
CallRecord *claimReply(void *conn, void *route) {
  CallRecord *call = callOf(conn, route);
  if (call == nullptr) return nullptr;
  if (call->reply != ReplyKind::kNone) {
    ++call->extraReplies;
    return nullptr;
  }
  return call;
}

}  // namespace

namespace devhost {

std::vector<std::string> initScriptEnvironment() {
  std::vector<std::string> env;
  const devhost::Store &store = runtime().store;
  // What an init script needs to read every setting itself with "DEVHOST get": this
  // executable, the store file, and the generation of the save being applied, whose commit
  // lands about a second after the script starts.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) env.push_back("DEVHOST=" + std::string(self, static_cast<size_t>(n)));
  char *storeReal = realpath(runtime().storePath.c_str(), nullptr);
  env.push_back("DEVHOST_STORE=" + std::string(storeReal ? storeReal : runtime().storePath));
  free(storeReal);
  env.push_back("DEVHOST_STORE_GENERATION=" + std::to_string(store.generation()));
  return env;
}

}  // namespace devhost

extern "C" {

int qumo_hook_register(const char *name, HandlerFn fn) {
  if (name == nullptr || fn == nullptr) return -1;
  auto &handlers = runtime().handlers;
  for (auto &row : handlers) {
    if (row.first == name) {
      row.second = fn;
      return 0;
    }
  }
  handlers.emplace_back(name, fn);
  return 0;
}

const char *websGetVar(void *vars, const char *name, const char *dflt) {
  const RequestVars *request = static_cast<const RequestVars *>(vars);
  if (request == nullptr || name == nullptr) return dflt;
  auto it = request->find(name);
  return it == request->end() ? dflt : it->second.c_str();
}

int websSetCfgResponse(void *conn, void *route, const char *wait, const char *reserv) {
  CallRecord *call = claimReply(conn, route);
  if (call == nullptr) return -1;
  call->reply = ReplyKind::kSet;
  call->wait = wait == nullptr ? "" : wait;
  call->reserv = reserv == nullptr ? "" : reserv;
  return 0;
}

int websGetCfgResponse(void *conn, void *route, const char *json) {
  CallRecord *call = claimReply(conn, route);
  if (call == nullptr) return -1;
  call->reply = ReplyKind::kGet;
  call->getJson = json == nullptr ? "" : json;
  return 0;
}

int run_init_script(const char *arg) {
  // Checked again here: the script and the commands it names are found by name in the root.
  std::string problem = runtime().guard.runProblem();
  devhost::InitRun run;
  if (problem.empty()) {
    run =
        runtime().router.runInitScript(arg == nullptr ? "" : arg, devhost::initScriptEnvironment());
  } else {
    run.command = runtime().router.initCommand(arg == nullptr ? "" : arg);
    run.status = -1;
    run.output.push_back("could not run: " + problem);
  }
  int status = run.status;
  if (runtime().current != nullptr) runtime().current->initRuns.push_back(std::move(run));
  return status;
}

int getInAddr(const char *ifname, int kind, void *buf) {
  constexpr int kHardwareAddress = 8;
  uint8_t mac[6];
  if (ifname == nullptr || buf == nullptr || kind != kHardwareAddress ||
      !runtime().router.hardwareAddress(ifname, mac)) {
    return 0;
  }
  // A struct sockaddr as SIOCGIFHWADDR fills it: the family, then the address bytes.
  uint16_t family = ARPHRD_ETHER;
  memcpy(buf, &family, 2);
  memcpy(static_cast<uint8_t *>(buf) + 2, mac, 6);
  return 1;
}

const char *getLanMac(void) {
  return runtime().lanMac.c_str();
}
const char *getWanMac(void) {
  return runtime().wanMac.c_str();
}

int get_wan_link_status(const char *ifname) {
  return ifname == nullptr ? -1 : runtime().router.linkStatus(ifname);
}

int apmib_get(int id, void *buf) {
  return runtime().store.get(id, buf) ? 1 : 0;
}

int apmib_set(int id, void *buf) {
  bool ok = runtime().store.set(id, buf);
  if (CallRecord *call = runtime().current)
    (ok ? call->storeWrites : call->storeRefused).push_back(id);
  return ok ? 1 : 0;
}

int apmib_update_web(int type) {
  (void)type;  // the module only ever commits everything
  devhost::HostRuntime &rt = runtime();
  std::string error;
  devhost::CommitOutcome outcome = devhost::commitStoreFile(rt.storePath, rt.store, &error);
  long long generation = static_cast<long long>(rt.store.generation());
  std::string shownStore = devhost::escapeControls(rt.storePath);
  switch (outcome) {
    case devhost::CommitOutcome::kWritten:
      fprintf(stderr, "ipv6-devhost: committed generation %lld to %s\n", generation,
              shownStore.c_str());
      return 1;
    case devhost::CommitOutcome::kNotNewer:
      fprintf(stderr, "ipv6-devhost: commit of generation %lld skipped: %s is as new or newer\n",
              generation, shownStore.c_str());
      return 1;
    case devhost::CommitOutcome::kFailed:
      fprintf(stderr, "ipv6-devhost: commit of generation %lld to %s failed: %s\n", generation,
              shownStore.c_str(), devhost::escapeControls(error).c_str());
      return 0;
  }
  return 0;
}

}  // extern "C"
