// The stand-in host: the daemon's functions, recording what the module asked of them.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tests/fake/fake_platform.h"

namespace fake {
namespace {

// A fixed buffer: the committer writes to it from a forked child.
char g_commitLog[512] = "";

void record(std::string event) {
  if (host().recording) host().events.push_back(std::move(event));
}

}  // namespace

HostState &host() {
  static HostState state;
  return state;
}

void hostReset() {
  host() = HostState();
}

void setCommitLog(const char *path) {
  snprintf(g_commitLog, sizeof g_commitLog, "%s", path);
}

long long monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace fake

extern "C" {

int qumo_hook_register(const char *name, HandlerFn fn) {
  fake::HostState &h = fake::host();
  if (h.recording) h.registrations.emplace_back(name, fn);
  fake::record(std::string("register ") + name);
  return h.registerResult;
}

const char *websGetVar(void *vars, const char *name, const char *dflt) {
  fake::HostState &h = fake::host();
  if (h.expectedVars != nullptr && vars != h.expectedVars) ++h.strayVars;
  if (h.recording) h.varsRead.push_back(name);
  const fake::Request *request = static_cast<const fake::Request *>(vars);
  if (request == nullptr) return dflt;
  if (request->nulls.count(name) != 0) return nullptr;
  auto it = request->vars.find(name);
  return it == request->vars.end() ? dflt : it->second.c_str();
}

int websSetCfgResponse(void *conn, void *route, const char *wait, const char *reserv) {
  fake::HostState &h = fake::host();
  h.lastReply = wait;
  ++h.replies;
  if (h.recording) h.setReplies.push_back({conn, route, wait, reserv});
  fake::record(std::string("setReply ") + wait);
  return h.setReplyResult;
}

int websGetCfgResponse(void *conn, void *route, const char *json) {
  fake::HostState &h = fake::host();
  h.lastReply = json;
  ++h.replies;
  if (h.recording) h.getReplies.push_back({conn, route, json});
  fake::record("getReply");
  return 0;
}

int run_init_script(const char *arg) {
  fake::record(std::string("init ") + arg);
  return 0;
}

int getInAddr(const char *ifname, int kind, void *buf) {
  fake::HostState &h = fake::host();
  if (h.recording) h.hwaddrAsked.push_back(std::string(ifname) + " " + std::to_string(kind));
  if (!h.hwaddrOk) return 0;
  memcpy(static_cast<uint8_t *>(buf) + 2, h.hwaddr, sizeof h.hwaddr);
  return 1;
}

const char *getLanMac(void) {
  return fake::host().lanMac.c_str();
}

const char *getWanMac(void) {
  return fake::host().wanMac.c_str();
}

int get_wan_link_status(const char *ifname) {
  fake::HostState &h = fake::host();
  if (h.recording) h.linkStatusAsked.push_back(ifname);
  auto it = h.linkStatus.find(ifname);
  return it == h.linkStatus.end() ? h.otherLinkStatus : it->second;
}

int apmib_update_web(int type) {
  // A store library writes its flash with stdio of its own, and so flushes what the process
  // had buffered: a line the module left there before its fork is written here a second time.
  fflush(stdout);
  fake::record("commit");
  if (fake::g_commitLog[0] != '\0') {
    FILE *log = fopen(fake::g_commitLog, "a");
    if (log != nullptr) {
      fprintf(log, "pid=%d type=%d ms=%lld\n", static_cast<int>(getpid()), type,
              fake::monotonicMs());
      fclose(log);
    }
  }
  return 1;
}

}  // extern "C"
