// The item record, the interposed fork/system, the root and the input reader of the fuzz
// targets.
#include "fuzz/platform/fuzz_platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/items.h"
#include "platform/paths.h"
#include "tests/fake/temp_dir.h"

namespace fz {
namespace {

// Builds the surroundings one fuzz input describes, runs a handler in them and records what the
// handler does. loadScenario clears the old state and fills the store, the root files, the host
// and the request. callHandler then runs the handler with g_inHandler raised, the target reads the
// records, and endCall frees them. The same flag decides whether a store access is counted and
// whether fork and system are real or only recorded. initialize has to run before the rest,
// because the root files are reached through g_root.
ItemCalls g_calls[kMibCatalogueSize];
Interposed g_interposed;
fake::Request g_request;
bool g_inHandler = false;
// Only the addresses of g_conn and g_route matter: they serve as handles that a target can compare
// with the ones in a reply.
int g_conn = 0;
int g_route = 0;
// Null until initialize has made the folders; writing, reading or removing a root file needs it
// set.
fake::TempDir *g_root = nullptr;

// Accesses made outside a handler, such as those of the setup or of a target's checks, are not
// counted.
void recordCall(const fake::StoreOp &op, void *) {
  int index = mibIndex(op.id);
  if (index < 0 || !g_inHandler) return;
  ItemCalls &calls = g_calls[index];
  if (!op.isSet) {
    ++calls.gets;
    calls.lastGetOk = op.ok;
    return;
  }
  ++calls.sets;
  calls.lastSetOk = op.ok;
  // Clearing first leaves zeros behind a value shorter than the buffer, so no bytes of an earlier,
  // longer set remain. op.size must not exceed kMaxMibValueSize.
  memset(calls.lastSetBytes, 0, sizeof calls.lastSetBytes);
  memcpy(calls.lastSetBytes, op.bytes, op.size);
}

// Deleted before each input, so that a file left by one input is not found by the next. The last
// one is written by a handler and not by a tag, and the targets test whether it exists.
const char *const kRootFiles[] = {kIfInet6Path, kIPv6RoutePath, kResolvConfPath, kDhcp6sConfPath};

std::string rootPath(const char *path) {
  return g_root->path() + path;
}

}  // namespace

void fail(const char *file, int line, const char *what, const std::string &detail) {
  fprintf(stderr, "\n==== invariant broken at %s:%d: %s\n%s\n", file, line, what, detail.c_str());
  fflush(stderr);
  abort();
}

std::string escaped(const std::string &bytes) {
  std::string out;
  // Unsigned, so that byte 0xff prints as \xff; a negative char would reach %x as a much wider
  // number.
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The input a\\b\xc gives the pieces a\b and c: the double backslash stands for one, and \x ends
// the first piece. Two separators in a row have an empty piece between them, but a separator at
// the very end of the input is followed by no further piece.
bool Pieces::next(std::string *piece) {
  if (pos_ >= size_) return false;
  piece->clear();
  while (pos_ < size_) {
    uint8_t c = data_[pos_++];
    if (c != '\\') {
      piece->push_back(static_cast<char>(c));
      continue;
    }
    // A single backslash as the last byte has nothing to pair with, so it is kept as text.
    if (pos_ >= size_) {
      piece->push_back('\\');
      break;
    }
    uint8_t after = data_[pos_++];
    if (after == '\\') {
      piece->push_back('\\');
      continue;
    }
    break;
  }
  return true;
}

namespace {

int indexFromControl(const std::string &control, size_t at) {
  if (at >= control.size()) return -1;
  // The cast wraps bytes below 'a' round to large values: 'c' gives 2, while '-' gives 45 - 97 +
  // 256 = 204, which is dropped when the catalogue is shorter than that.
  unsigned index = static_cast<uint8_t>(control[at] - 'a');
  return index < kMibCatalogueSize ? static_cast<int>(index) : -1;
}

// When this returns false, loadScenario goes on to its later branches, so a "mib:" tag with an
// unknown id ends up as a request variable under its whole name.
bool tagWithId(const std::string &tag, const char *prefix, int *id) {
  size_t len = strlen(prefix);
  if (tag.compare(0, len, prefix) != 0) return false;
  *id = atoi(tag.c_str() + len);
  return mibIndex(*id) >= 0;
}

}  // namespace

Scenario loadScenario(const uint8_t *data, size_t size) {
  fake::storeReset();
  fake::hostReset();
  for (ItemCalls &calls : g_calls) calls = ItemCalls();
  g_interposed = Interposed();
  for (const char *path : kRootFiles) removeRootFile(path);
  Scenario scenario;
  Pieces pieces(data, size);
  std::string control;
  if (!pieces.next(&control)) return scenario;
  // Taken modulo 256, so every byte is a usable selector: '7' gives 7 and '/' gives 255.
  if (!control.empty()) scenario.selector = static_cast<uint8_t>(control[0] - '0');
  scenario.failGetIndex = indexFromControl(control, 1);
  scenario.failSetIndex = indexFromControl(control, 2);
  if (control.size() > 3) {
    // For example '5' is binary 101: the hardware address fails, the link stays up and the set
    // reply returns 1.
    unsigned flags = static_cast<uint8_t>(control[3] - '0');
    scenario.hwaddrFails = (flags & 1) != 0;
    scenario.linkDown = (flags & 2) != 0;
    scenario.setReplyResult = (flags & 4) != 0 ? 1 : 0;
  }
  if (scenario.failGetIndex >= 0) fake::failGet(kMibCatalogue[scenario.failGetIndex].id);
  if (scenario.failSetIndex >= 0) fake::failSet(kMibCatalogue[scenario.failSetIndex].id);
  fake::HostState &host = fake::host();
  host.hwaddrOk = !scenario.hwaddrFails;
  host.otherLinkStatus = scenario.linkDown ? -1 : 0;
  host.setReplyResult = scenario.setReplyResult;

  std::string tag;
  std::string value;
  while (pieces.next(&tag)) {
    // next leaves its argument alone when the input is used up, so without the clear a last tag
    // with no data would get the value of the pair before it.
    if (!pieces.next(&value)) value.clear();
    int id = 0;
    if (tag == "if_inet6") {
      writeRootFile(kIfInet6Path, value);
    } else if (tag == "ipv6_route") {
      writeRootFile(kIPv6RoutePath, value);
    } else if (tag == "resolv") {
      writeRootFile(kResolvConfPath, value);
    } else if (tagWithId(tag, "mib:", &id)) {
      // A store keeps a text NUL-terminated within its capacity.
      if (findMibItem(id)->kind == MibKind::kText) {
        fake::putText(id, value.c_str());
      } else {
        fake::putBytes(id, value.data(), value.size());
      }
    } else if (tagWithId(tag, "int:", &id)) {
      // strtoll clamps to 64 bits and the cast keeps the low 32, so 4294967297 is stored as 1.
      fake::putInt(id, static_cast<int32_t>(strtoll(value.c_str(), nullptr, 10)));
    } else if (tag == "hwaddr") {
      // A value shorter than six bytes is padded with zeros, and a longer one is cut.
      memset(host.hwaddr, 0, sizeof host.hwaddr);
      memcpy(host.hwaddr, value.data(), value.size() < 6 ? value.size() : 6);
    } else if (tag == "lanmac") {
      host.lanMac = value.c_str();
    } else if (tag == "wanmac") {
      host.wanMac = value.c_str();
    } else if (tag.compare(0, 5, "null:") == 0) {
      scenario.vars.push_back({tag.substr(5), "", true});
    } else {
      scenario.vars.push_back({tag, value.c_str(), false});
    }
  }
  // The first of two variables of one name is the one websGetVar finds.
  g_request = fake::Request();
  for (const Scenario::Var &var : scenario.vars) {
    // Both containers are searched, so a name first given a value stays non-null even if a "null:"
    // tag for it follows, and the other way round.
    if (g_request.vars.count(var.name) != 0 || g_request.nulls.count(var.name) != 0) continue;
    if (var.null) {
      g_request.nulls.insert(var.name);
    } else {
      g_request.vars.emplace(var.name, var.value);
    }
  }
  return scenario;
}

// ---- Store ---------------------------------------------------------------------------------

const ItemCalls *calls(int id) {
  int index = mibIndex(id);
  if (index < 0) fail(__FILE__, __LINE__, "known item", std::to_string(id));
  return &g_calls[index];
}

const uint8_t *stored(int id) {
  const uint8_t *bytes = fake::storedBytes(id);
  if (bytes == nullptr) fail(__FILE__, __LINE__, "known item", std::to_string(id));
  return bytes;
}

// ---- Host ----------------------------------------------------------------------------------

const Interposed &interposed() {
  return g_interposed;
}

void *connHandle() {
  return &g_conn;
}
void *routeHandle() {
  return &g_route;
}

int callHandler(HandlerFn fn) {
  fake::host().expectedVars = &g_request;
  // Raised only around the call, so that the fuzzer's own fork and system calls before and after
  // it stay real.
  g_inHandler = true;
  int result = fn(connHandle(), &g_request, routeHandle());
  g_inHandler = false;
  FZ_CHECK(fake::host().strayVars == 0, "the request variables are passed back unchanged");
  for (const std::string &asked : fake::host().hwaddrAsked) {
    FZ_CHECK(asked == "eth1 8", "the hardware address is asked of eth1 with kind 8: " + asked);
  }
  return result;
}

// Call this after the last check and trace: it empties the replies, events and commands they read.
// The item counts stay until the next loadScenario.
void endCall() {
  fake::hostReset();
  g_interposed = Interposed();
  g_request = fake::Request();
}

void traceCall(const char *name, int result) {
  if (getenv("IPV6_FUZZ_TRACE") == nullptr) return;
  const fake::HostState &h = fake::host();
  fprintf(stderr, "%s returned %d, forks %d\n", name, result, g_interposed.forks);
  for (const auto &[var, value] : g_request.vars) {
    fprintf(stderr, "  var %s = %s\n", escaped(var).c_str(), escaped(value).c_str());
  }
  for (const std::string &var : g_request.nulls) {
    fprintf(stderr, "  var %s = (null)\n", escaped(var).c_str());
  }
  for (const std::string &event : h.events) fprintf(stderr, "  event %s\n", event.c_str());
  for (const std::string &command : g_interposed.commands) {
    fprintf(stderr, "  command %s\n", escaped(command).c_str());
  }
  for (const fake::GetReply &reply : h.getReplies) {
    fprintf(stderr, "  get reply %s\n", reply.json.c_str());
  }
  for (const fake::SetReply &reply : h.setReplies) {
    fprintf(stderr, "  set reply %s %s\n", reply.wait.c_str(), reply.reserv.c_str());
  }
  for (size_t i = 0; i < kMibCatalogueSize; ++i) {
    const ItemCalls &calls = g_calls[i];
    if (calls.gets == 0 && calls.sets == 0) continue;
    fprintf(stderr, "  item %d: %d gets (last %s), %d sets (last %s)\n", kMibCatalogue[i].id,
            calls.gets, calls.lastGetOk ? "ok" : "failed", calls.sets,
            calls.lastSetOk ? "ok" : "failed");
  }
  std::string content;
  if (readRootFile(kDhcp6sConfPath, &content)) {
    fprintf(stderr, "  %s:\n%s", kDhcp6sConfPath, content.c_str());
  }
}

// ---- Root ----------------------------------------------------------------------------------

void initialize() {
  if (g_root != nullptr) return;
  // Removed with everything in it when the fuzzer exits.
  static fake::TempDir root("ipv6-fuzz");
  if (!root.makeFolders("/proc/net") || !root.makeFolders("/var")) {
    fail(__FILE__, __LINE__, "a temporary root", root.path());
  }
  g_root = &root;
  setenv("IPV6_MODULE_ROOT", root.path().c_str(), 1);
  fake::setStoreObserver(recordCall, nullptr);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    // Failure messages and traces go to standard error, so they are still seen.
    dup2(null, 1);
    close(null);
  }
}

void writeRootFile(const char *path, const std::string &content) {
  if (!g_root->writeFile(path, content)) fail(__FILE__, __LINE__, "root file opens", path);
}

void removeRootFile(const char *path) {
  // The result is ignored because the file is often absent already.
  unlink(rootPath(path).c_str());
}

// An absent file gives false and leaves |content| alone; an empty file gives true and an empty
// string.
bool readRootFile(const char *path, std::string *content) {
  FILE *file = fopen(rootPath(path).c_str(), "rb");
  if (file == nullptr) return false;
  content->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file)) > 0) content->append(buf, n);
  fclose(file);
  return true;
}

}  // namespace fz

// ---- Interposers -----------------------------------------------------------------------------

extern "C" {

// Every target of the module runs on the same root.
int LLVMFuzzerInitialize(int *, char ***) {
  fz::initialize();
  return 0;
}

pid_t fork(void) {
  using ForkFn = pid_t (*)(void);
  // RTLD_NEXT finds the definition that follows this one in the search order; calling fork by name
  // here would only come back to this function.
  static ForkFn realFork = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
  if (!fz::g_inHandler) return realFork();
  ++fz::g_interposed.forks;
  // The error a real fork reports when no process can be made, so the handler sees an ordinary
  // failure.
  errno = EAGAIN;
  return -1;
}

int system(const char *command) {
  using SystemFn = int (*)(const char *);
  static SystemFn realSystem = reinterpret_cast<SystemFn>(dlsym(RTLD_NEXT, "system"));
  // libFuzzer's own commands (fork and merge modes) still reach the shell.
  if (!fz::g_inHandler) return realSystem(command);
  fz::g_interposed.commands.push_back(command == nullptr ? "(null)" : command);
  // The text is kept in |commands|; this marker keeps the command's place among the replies and
  // other events.
  fake::host().events.push_back("command");
  return 0;
}

}  // extern "C"
