// What the unit tests add to the stand-in platform (tests/fake/): a record of every store call,
// a fork that can be made to fail, system() through the exact-command recorder, and a fixture with
// a temporary root for the module's fixed paths and recording ifconfig/killall scripts first on
// PATH.
#ifndef IPV6_TESTS_PLATFORM_TEST_PLATFORM_H_
#define IPV6_TESTS_PLATFORM_TEST_PLATFORM_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/fake/builders.h"
#include "tests/fake/fake_platform.h"
#include "tests/fake/shell_commands.h"
#include "tests/fake/temp_dir.h"

namespace tp {

// One apmib_get or apmib_set, kept after the call.
struct StoreCall {
  bool isSet;
  int id;
  std::vector<uint8_t> bytes;  // the value handed over (set) or given back (get)
  bool ok;                     // what the call returned: true for nonzero
};
// Every store call since the fixture's last reset, in call order, failed ones included.
const std::vector<StoreCall> &storeCalls();
// Ids of the successful apmib_set calls, in order.
std::vector<int> writtenIds();

// Make the next forks fail with EAGAIN (the module's fork goes through this executable).
void setForkFails(bool fails);

struct CallResult {
  int result;
  std::string out;  // what the handler wrote to standard output
  std::string err;  // ... and to standard error
};

// Runs |fn| with standard output and error redirected into the result.
CallResult captureCall(HandlerFn fn, void *conn, void *vars, void *route);

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh root, store, host and record for the next row of a table: the fixture's own
  // SetUp runs again, with whatever a derived fixture puts in the store.
  void reset() {
    TearDown();
    SetUp();
  }

  // Runs |fn| on |request| with the fixed handles conn() and route(), capturing its output.
  CallResult call(HandlerFn fn, const fake::Request &request = {});

  // Files under the temporary root (|path| absolute, as the module names it).
  void writeFile(const std::string &path, const std::string &content);
  std::optional<std::string> readFile(const std::string &path);
  void removeFile(const std::string &path);
  // Write the two kernel tables; "" writes an empty table.
  void writeIfInet6(const std::string &content) { writeFile("/proc/net/if_inet6", content); }
  void writeRoutes(const std::string &content) { writeFile("/proc/net/ipv6_route", content); }

  // Commands the recording ifconfig and killall scripts saw, one "ifconfig ARGS" line each:
  // what reached them through /bin/sh and PATH.
  std::vector<std::string> commands();
  // The exact texts the module handed to system(), redirections included, in call order.
  const std::vector<std::string> &shellCommands();

  // Waits up to |timeoutMs| for the commit log to hold a line; returns the lines.
  std::vector<std::string> waitForCommits(int timeoutMs);

  void *conn() { return &connTag_; }
  void *route() { return &routeTag_; }
  const std::string &root() const { return root_->path(); }

 private:
  std::unique_ptr<fake::TempDir> root_;
  std::string savedPath_;
  int connTag_ = 0;
  int routeTag_ = 0;
};

}  // namespace tp

#endif  // IPV6_TESTS_PLATFORM_TEST_PLATFORM_H_
