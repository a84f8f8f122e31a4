// The test platform: an in-memory configuration store and a recording host that define the
// platform functions, plus a fixture with temporary roots for the module's fixed paths and
// recording ifconfig/killall scripts first on PATH.
#ifndef IPV6_TESTS_PLATFORM_TEST_PLATFORM_H_
#define IPV6_TESTS_PLATFORM_TEST_PLATFORM_H_

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/item_catalogue.h"
#include "platform/platform.h"

namespace tp {

// ---- Store ---------------------------------------------------------------------------------

using Kind = MibKind;
using ItemInfo = MibItem;

// Every item the module knows, in id order.
const std::vector<ItemInfo> &catalogue();
const ItemInfo *itemInfo(int id);

// Clears every item to zeros / empty text, the failure injections and the write log.
void storeReset();

void setInt(int id, int32_t value);
int32_t getInt(int id);
void setText(int id, const std::string &text);
std::string getText(int id);
void setBytes(int id, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> getBytes(int id);

template <class Record>
void setRecord(int id, const Record &record) {
  std::vector<uint8_t> bytes(sizeof record);
  memcpy(bytes.data(), &record, sizeof record);
  setBytes(id, bytes);
}
template <class Record>
Record getRecord(int id) {
  Record record;
  std::vector<uint8_t> bytes = getBytes(id);
  memset(&record, 0, sizeof record);
  memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

// Make apmib_get / apmib_set of |id| fail (return 0, buffer and store untouched).
void failGet(int id);
void failSet(int id);

struct StoreOp {
  bool isSet;
  int id;
  std::vector<uint8_t> bytes;  // the value handed over (set) or given back (get)
  bool ok;                     // what the call returned: true for nonzero
};
// Every apmib_get and apmib_set in call order, failed ones included.
const std::vector<StoreOp> &storeOps();
// Ids of the successful apmib_set calls, in order.
std::vector<int> writtenIds();

// ---- Host ----------------------------------------------------------------------------------

// The request variables handed to a handler. |nulls| names variables for which websGetVar
// returns null whatever the default.
struct Request {
  std::map<std::string, std::string> vars;
  std::set<std::string> nulls;
};

struct SetReply {
  void *conn;
  void *route;
  std::string wait;
  std::string reserv;
};
struct GetReply {
  void *conn;
  void *route;
  std::string json;
};

struct HostState {
  std::vector<std::string> events;  // "init all", "setReply 45", "getReply", "getVar NAME", ...
  std::vector<SetReply> setReplies;
  std::vector<GetReply> getReplies;
  std::vector<std::pair<std::string, HandlerFn>> registrations;
  int registerResult = 0;
  std::vector<std::string> initScripts;
  std::vector<std::string> varsRead;  // names in websGetVar order
  std::vector<std::string> linkStatusAsked;
  std::map<std::string, int> linkStatus;  // default 0 (up)
  bool hwaddrOk = true;
  uint8_t hwaddr[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  std::vector<std::string> hwaddrAsked;
  std::string lanMac = "00:11:22:33:44:55";
  std::string wanMac = "00:11:22:33:44:56";
  int setReplyResult = 0;
};
HostState &host();
void hostReset();

// Make the next forks fail with EAGAIN (the module's fork goes through this executable).
void setForkFails(bool fails);

// Where the test platform's apmib_update_web appends "pid=P type=T ms=M" lines; empty: nowhere.
void setCommitLog(const std::string &path);
// Milliseconds of CLOCK_MONOTONIC, as in the commit log.
long long monotonicMs();

// ---- Fixture -------------------------------------------------------------------------------

struct CallResult {
  int result;
  std::string out;  // what the handler wrote to standard output
  std::string err;  // ... and to standard error
};

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs |fn| on |request| with the fixed handles conn() and route(), capturing its output.
  CallResult call(HandlerFn fn, const Request &request = {});

  // Files under the temporary root (|path| absolute, as the module names it).
  void writeFile(const std::string &path, const std::string &content);
  std::optional<std::string> readFile(const std::string &path);
  void removeFile(const std::string &path);
  // Write the two kernel tables; "" writes an empty table.
  void writeIfInet6(const std::string &content) { writeFile("/proc/net/if_inet6", content); }
  void writeRoutes(const std::string &content) { writeFile("/proc/net/ipv6_route", content); }

  // Commands the recording ifconfig and killall scripts saw, one "ifconfig ARGS" line each.
  std::vector<std::string> commands();

  // Waits up to |timeoutMs| for the commit log to hold a line; returns the lines.
  std::vector<std::string> waitForCommits(int timeoutMs);

  void *conn() { return &connTag_; }
  void *route() { return &routeTag_; }
  const std::string &root() const { return root_; }

 private:
  std::string root_;
  std::string savedPath_;
  int connTag_ = 0;
  int routeTag_ = 0;
};

// Runs |fn| with standard output and error redirected into the result (used by the fixture).
CallResult captureCall(HandlerFn fn, void *conn, void *vars, void *route);

}  // namespace tp

#endif  // IPV6_TESTS_PLATFORM_TEST_PLATFORM_H_
