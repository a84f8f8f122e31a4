// The host's state and the one way a handler is called: the module loaded with dlopen, its
// registrations, the store, the router, and a call that records every effect (CallRecord).
#ifndef IPV6_HOST_RUNS_DISPATCH_H_
#define IPV6_HOST_RUNS_DISPATCH_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/runs/router.h"
#include "host/runs/trust.h"
#include "host/store/store.h"
#include "host/store/store_format.h"
#include "platform/platform.h"

namespace devhost {

// Request variables by name; the texts stay in place while a handler runs.
using RequestVars = std::map<std::string, std::string>;

enum class ReplyKind { kNone, kGet, kSet };

struct CallRecord {
  std::string handler;
  RequestVars vars;
  int result = 0;

  ReplyKind reply = ReplyKind::kNone;
  std::string getJson;
  std::string wait;
  std::string reserv;
  int extraReplies = 0;  // replies after the first, which are dropped

  std::vector<std::string> printed;  // lines on standard output and standard error
  std::vector<int> storeWrites;      // ids of the apmib_set calls that took, in call order
  std::vector<int> storeRefused;     // ids of the apmib_set calls that were refused
  std::map<int, Value> storeBefore;
  std::map<int, Value> storeAfter;
  FileSnapshot filesBefore;
  FileSnapshot filesAfter;
  std::vector<std::string> commands;
  std::vector<InitRun> initRuns;
};

struct HostRuntime {
  Store store;
  Router router{"", ""};
  std::string storePath;
  // What is checked before each run of a handler or of the init script.
  RunGuard guard;
  // In registration order.
  std::vector<std::pair<std::string, HandlerFn>> handlers;
  // The call in progress, null between calls.
  CallRecord *current = nullptr;
  // The texts getLanMac and getWanMac hand out, read afresh before each call.
  std::string lanMac;
  std::string wanMac;
};

HostRuntime &runtime();

// dlopens |path| and calls its module_init once. False with |error| when the library or its
// entry point cannot be loaded, or when it registers nothing.
bool loadModule(const std::string &path, std::string *error);

// Null for a name the module did not register.
HandlerFn findHandler(const std::string &name);
// Get handlers answer reads and may be called by GET; every other handler changes something.
bool isGetHandlerName(const std::string &name);

// Why the handler |name| must not run now, or "": "NAME was not run: " and what the run guard
// found (the store folder or a copy of sim/ that others could change, a file the module opens
// that is not a regular file beneath the root).
std::string runRefusal(const std::string &name);

// Calls the registered handler |name| with |vars|, capturing what it prints and recording its
// store writes, files, commands, init script runs and reply. |name| must be registered.
CallRecord runHandler(const std::string &name, const RequestVars &vars);

// The variables the init script gets besides the host's own environment, from the working copy:
// DEVHOST, DEVHOST_STORE and DEVHOST_STORE_GENERATION.
std::vector<std::string> initScriptEnvironment();

enum class CommitWait { kLanded, kFailed, kTimedOut };

// Waits until the store file holds the working copy's generation (kLanded), until no committer
// is left and it does not (kFailed), or at most |timeoutMs| (kTimedOut).
CommitWait waitForCommit(int timeoutMs);

}  // namespace devhost

#endif  // IPV6_HOST_RUNS_DISPATCH_H_
