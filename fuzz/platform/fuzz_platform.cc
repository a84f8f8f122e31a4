// In-memory store, recording host, interposed fork/system and the input reader of the fuzzing
// platform.
#include "fuzz/platform/fuzz_platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "module/paths.h"
#include "platform/items.h"

namespace fz {
namespace {

constexpr const ItemInfo *kCatalogue = kMibCatalogue;
constexpr size_t kCatalogueSize = kMibCatalogueSize;

ItemState g_items[kCatalogueSize];
int g_failGet = -1;
int g_failSet = -1;
std::vector<Scenario::Var> g_request;
bool g_inHandler = false;
int g_conn = 0;
int g_route = 0;
std::string g_root;

const char *const kRootFiles[] = {kIfInet6Path, kIPv6RoutePath, kResolvConfPath, kDhcp6sConfPath};

std::string rootPath(const char *path) {
  return g_root + path;
}

}  // namespace

void fail(const char *file, int line, const char *what, const std::string &detail) {
  fprintf(stderr, "\n==== invariant broken at %s:%d: %s\n%s\n", file, line, what, detail.c_str());
  fflush(stderr);
  abort();
}

std::string escaped(const std::string &bytes) {
  std::string out;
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

bool Pieces::next(std::string *piece) {
  if (pos_ >= size_) return false;
  piece->clear();
  while (pos_ < size_) {
    uint8_t c = data_[pos_++];
    if (c != '\\') {
      piece->push_back(static_cast<char>(c));
      continue;
    }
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
  unsigned index = static_cast<uint8_t>(control[at] - 'a');
  return index < kCatalogueSize ? static_cast<int>(index) : -1;
}

bool tagWithId(const std::string &tag, const char *prefix, int *id) {
  size_t len = strlen(prefix);
  if (tag.compare(0, len, prefix) != 0) return false;
  *id = atoi(tag.c_str() + len);
  return catalogueIndex(*id) >= 0;
}

}  // namespace

Scenario loadScenario(const uint8_t *data, size_t size) {
  storeReset();
  hostReset();
  for (const char *path : kRootFiles) removeRootFile(path);
  Scenario scenario;
  Pieces pieces(data, size);
  std::string control;
  if (!pieces.next(&control)) return scenario;
  if (!control.empty()) scenario.selector = static_cast<uint8_t>(control[0] - '0');
  scenario.failGetIndex = indexFromControl(control, 1);
  scenario.failSetIndex = indexFromControl(control, 2);
  if (control.size() > 3) {
    unsigned flags = static_cast<uint8_t>(control[3] - '0');
    scenario.hwaddrFails = (flags & 1) != 0;
    scenario.linkDown = (flags & 2) != 0;
    scenario.setReplyResult = (flags & 4) != 0 ? 1 : 0;
  }
  g_failGet = scenario.failGetIndex;
  g_failSet = scenario.failSetIndex;
  host().hwaddrFails = scenario.hwaddrFails;
  host().linkDown = scenario.linkDown;
  host().setReplyResult = scenario.setReplyResult;

  std::string tag;
  std::string value;
  while (pieces.next(&tag)) {
    if (!pieces.next(&value)) value.clear();
    int id = 0;
    if (tag == "if_inet6") {
      writeRootFile(kIfInet6Path, value);
    } else if (tag == "ipv6_route") {
      writeRootFile(kIPv6RoutePath, value);
    } else if (tag == "resolv") {
      writeRootFile(kResolvConfPath, value);
    } else if (tagWithId(tag, "mib:", &id)) {
      storeBytes(id, value);
    } else if (tagWithId(tag, "int:", &id)) {
      int32_t number = static_cast<int32_t>(strtoll(value.c_str(), nullptr, 10));
      storeBytes(id, std::string(reinterpret_cast<const char *>(&number), 4));
    } else if (tag == "hwaddr") {
      memset(host().hwaddr, 0, sizeof host().hwaddr);
      memcpy(host().hwaddr, value.data(), value.size() < 6 ? value.size() : 6);
    } else if (tag == "lanmac") {
      host().lanMac = value.c_str();
    } else if (tag == "wanmac") {
      host().wanMac = value.c_str();
    } else if (tag.compare(0, 5, "null:") == 0) {
      scenario.vars.push_back({tag.substr(5), "", true});
    } else {
      scenario.vars.push_back({tag, value.c_str(), false});
    }
  }
  setRequest(scenario.vars);
  return scenario;
}

// ---- Store ---------------------------------------------------------------------------------

const ItemInfo *catalogue(size_t *count) {
  *count = kCatalogueSize;
  return kCatalogue;
}

int catalogueIndex(int id) {
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    if (kCatalogue[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void storeReset() {
  // Value-initialised: every byte of every item is zero.
  for (ItemState &state : g_items) state = ItemState();
  g_failGet = -1;
  g_failSet = -1;
}

ItemState *item(int id) {
  int index = catalogueIndex(id);
  if (index < 0) fail(__FILE__, __LINE__, "known item", std::to_string(id));
  return &g_items[index];
}

void storeBytes(int id, const std::string &bytes) {
  const ItemInfo &info = kCatalogue[catalogueIndex(id)];
  ItemState *state = item(id);
  memset(state->bytes, 0, sizeof state->bytes);
  size_t n = bytes.size() < info.size ? bytes.size() : info.size;
  // A store keeps a text NUL-terminated within its capacity.
  if (info.kind == Kind::kText) n = strnlen(bytes.c_str(), info.size - 1);
  memcpy(state->bytes, bytes.data(), n);
}

int32_t storedInt(int id) {
  int32_t value;
  memcpy(&value, item(id)->bytes, 4);
  return value;
}

// ---- Host ----------------------------------------------------------------------------------

HostState &host() {
  static HostState state;
  return state;
}

void hostReset() {
  host() = HostState();
}

void setRequest(const std::vector<Scenario::Var> &vars) {
  g_request = vars;
}

void *connHandle() {
  return &g_conn;
}
void *routeHandle() {
  return &g_route;
}

int callHandler(HandlerFn fn) {
  g_inHandler = true;
  int result = fn(connHandle(), &g_request, routeHandle());
  g_inHandler = false;
  return result;
}

void endCall() {
  hostReset();
  std::vector<Scenario::Var>().swap(g_request);
}

void traceCall(const char *name, int result) {
  if (getenv("IPV6_FUZZ_TRACE") == nullptr) return;
  const HostState &h = host();
  fprintf(stderr, "%s returned %d, forks %d\n", name, result, h.forks);
  for (const Scenario::Var &var : g_request) {
    fprintf(stderr, "  var %s = %s\n", escaped(var.name).c_str(),
            var.null ? "(null)" : escaped(var.value).c_str());
  }
  for (const std::string &event : h.events) fprintf(stderr, "  event %s\n", event.c_str());
  for (const std::string &command : h.commands) {
    fprintf(stderr, "  command %s\n", escaped(command).c_str());
  }
  for (const Reply &reply : h.replies) {
    if (reply.isGet) {
      fprintf(stderr, "  get reply %s\n", reply.json.c_str());
    } else {
      fprintf(stderr, "  set reply %s %s\n", reply.wait.c_str(), reply.reserv.c_str());
    }
  }
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    const ItemState &state = g_items[i];
    if (state.gets == 0 && state.sets == 0) continue;
    fprintf(stderr, "  item %d: %d gets (last %s), %d sets (last %s)\n", kCatalogue[i].id,
            state.gets, state.lastGetOk ? "ok" : "failed", state.sets,
            state.lastSetOk ? "ok" : "failed");
  }
  std::string content;
  if (readRootFile(kDhcp6sConfPath, &content)) {
    fprintf(stderr, "  %s:\n%s", kDhcp6sConfPath, content.c_str());
  }
}

// ---- Root ----------------------------------------------------------------------------------

void initialize() {
  if (!g_root.empty()) return;
  const char *tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ipv6-fuzz-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) == nullptr) fail(__FILE__, __LINE__, "mkdtemp", pattern);
  g_root = dir.data();
  mkdir((g_root + "/proc").c_str(), 0755);
  mkdir((g_root + "/proc/net").c_str(), 0755);
  mkdir((g_root + "/var").c_str(), 0755);
  setenv("IPV6_MODULE_ROOT", g_root.c_str(), 1);
  atexit([] {
    for (const char *path : kRootFiles) removeRootFile(path);
    rmdir((g_root + "/proc/net").c_str());
    rmdir((g_root + "/proc").c_str());
    rmdir((g_root + "/var").c_str());
    rmdir(g_root.c_str());
  });
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
}

void writeRootFile(const char *path, const std::string &content) {
  FILE *file = fopen(rootPath(path).c_str(), "wb");
  if (file == nullptr) fail(__FILE__, __LINE__, "root file opens", rootPath(path));
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

void removeRootFile(const char *path) {
  unlink(rootPath(path).c_str());
}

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

// ---- Platform functions ----------------------------------------------------------------------

extern "C" {

pid_t fork(void) {
  using ForkFn = pid_t (*)(void);
  static ForkFn realFork = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
  if (!fz::g_inHandler) return realFork();
  ++fz::host().forks;
  errno = EAGAIN;
  return -1;
}

int system(const char *command) {
  using SystemFn = int (*)(const char *);
  static SystemFn realSystem = reinterpret_cast<SystemFn>(dlsym(RTLD_NEXT, "system"));
  // libFuzzer's own commands (fork and merge modes) still reach the shell.
  if (!fz::g_inHandler) return realSystem(command);
  fz::host().commands.push_back(command == nullptr ? "(null)" : command);
  fz::host().events.push_back("command");
  return 0;
}

int qumo_hook_register(const char *, HandlerFn) {
  return 0;
}

const char *websGetVar(void *vars, const char *name, const char *dflt) {
  FZ_CHECK(vars == &fz::g_request, "the request variables are passed back unchanged");
  FZ_CHECK(name != nullptr, "a variable name");
  for (const fz::Scenario::Var &var : fz::g_request) {
    if (var.name != name) continue;
    return var.null ? nullptr : var.value.c_str();
  }
  return dflt;
}

int websSetCfgResponse(void *conn, void *route, const char *wait, const char *reserv) {
  fz::host().replies.push_back({false, conn, route, wait == nullptr ? "(null)" : wait,
                                reserv == nullptr ? "(null)" : reserv, ""});
  fz::host().events.push_back("setReply");
  return fz::host().setReplyResult;
}

int websGetCfgResponse(void *conn, void *route, const char *json) {
  fz::host().replies.push_back({true, conn, route, "", "", json == nullptr ? "(null)" : json});
  fz::host().events.push_back("getReply");
  return 0;
}

int run_init_script(const char *arg) {
  fz::host().events.push_back(std::string("init ") + (arg == nullptr ? "(null)" : arg));
  return 0;
}

int getInAddr(const char *ifname, int kind, void *buf) {
  FZ_CHECK(ifname != nullptr && strcmp(ifname, "eth1") == 0 && kind == 8,
           "the hardware address is asked of eth1 with kind 8");
  if (fz::host().hwaddrFails) return 0;
  memcpy(static_cast<uint8_t *>(buf) + 2, fz::host().hwaddr, 6);
  return 1;
}

const char *getLanMac(void) {
  return fz::host().lanMac.c_str();
}
const char *getWanMac(void) {
  return fz::host().wanMac.c_str();
}

int get_wan_link_status(const char *ifname) {
  FZ_CHECK(ifname != nullptr, "an interface name");
  return fz::host().linkDown ? -1 : 0;
}

int apmib_get(int id, void *buf) {
  int index = fz::catalogueIndex(id);
  if (index < 0) return 0;
  fz::ItemState &state = fz::g_items[index];
  ++state.gets;
  if (index == fz::g_failGet) {
    state.lastGetOk = false;
    return 0;
  }
  const fz::ItemInfo &info = fz::kCatalogue[index];
  if (info.kind == fz::Kind::kText) {
    size_t len = strnlen(reinterpret_cast<const char *>(state.bytes), info.size);
    memcpy(buf, state.bytes, len);
    static_cast<char *>(buf)[len] = '\0';
  } else {
    memcpy(buf, state.bytes, info.size);
  }
  state.lastGetOk = true;
  return 1;
}

int apmib_set(int id, void *buf) {
  int index = fz::catalogueIndex(id);
  if (index < 0) return 0;
  fz::ItemState &state = fz::g_items[index];
  const fz::ItemInfo &info = fz::kCatalogue[index];
  ++state.sets;
  memset(state.lastSetBytes, 0, sizeof state.lastSetBytes);
  size_t n = info.size;
  if (info.kind == fz::Kind::kText) {
    n = strlen(static_cast<const char *>(buf)) + 1;
    // A store refuses a text longer than its capacity.
    if (n > info.size) {
      state.lastSetOk = false;
      return 0;
    }
  }
  memcpy(state.lastSetBytes, buf, n);
  if (index == fz::g_failSet) {
    state.lastSetOk = false;
    return 0;
  }
  memset(state.bytes, 0, sizeof state.bytes);
  memcpy(state.bytes, buf, n);
  state.lastSetOk = true;
  return 1;
}

int apmib_update_web(int) {
  fz::host().events.push_back("commit");
  return 1;
}

}  // extern "C"
