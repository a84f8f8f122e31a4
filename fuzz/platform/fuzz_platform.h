// What the fuzz targets add to the stand-in platform (tests/fake/): a record of what a handler
// did with each item, a temporary root for the module's fixed paths, and the reader that splits
// a fuzz input into pieces. fork() and system() are interposed while a handler runs: no child is
// made (the apply sequence takes its "no child" path) and shell commands are only recorded, so
// an input runs in microseconds and touches nothing outside the root.
#ifndef IPV6_FUZZ_PLATFORM_FUZZ_PLATFORM_H_
#define IPV6_FUZZ_PLATFORM_FUZZ_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/item_catalogue.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"

namespace fz {

// Reports a broken invariant on standard error and aborts, so libFuzzer saves the input.
[[noreturn]] void fail(const char *file, int line, const char *what, const std::string &detail);
#define FZ_CHECK(cond, detail)                                    \
  do {                                                            \
    if (!(cond)) ::fz::fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// Shows bytes with C escapes, for failure messages.
std::string escaped(const std::string &bytes);

// ---- Input ---------------------------------------------------------------------------------

// Splits an input into pieces. A piece ends at a backslash followed by any byte but a second
// backslash (both are consumed), or at the end of the input; two backslashes stand for one. So
// every piece can hold any byte, and a seed file reads as lines ending in a backslash.
class Pieces {
 public:
  Pieces(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  // False when the input is used up.
  bool next(std::string *piece);

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// The store, files and host facts an input asks for, and the request it makes.
struct Scenario {
  uint8_t selector = 0;   // which handler; reduced modulo the target's count
  int failGetIndex = -1;  // catalogue index whose apmib_get fails, or -1
  int failSetIndex = -1;  // catalogue index whose apmib_set fails, or -1
  bool hwaddrFails = false;
  bool linkDown = false;
  int setReplyResult = 0;
  struct Var {
    std::string name;
    std::string value;  // cut at its first NUL: request texts are C strings
    bool null = false;
  };
  std::vector<Var> vars;
};

// Reads an input of this form: a control piece, then pairs of a tag piece and a data piece.
// Control bytes (each counted from '0' so seeds can be written as digits): handler selector;
// failing get and failing set (counted from 'a', a catalogue index; '-' for none); host flags
// (bit 0: getInAddr fails, bit 1: the WAN link is down, bit 2: websSetCfgResponse returns 1).
// Tags: "if_inet6", "ipv6_route", "resolv" write that file under the root (a file with no tag
// is absent); "mib:ID" puts the raw bytes into item ID (an integer takes 4 little-endian bytes,
// a text is cut to its capacity); "int:ID" the decimal value; "hwaddr", "lanmac", "wanmac" set
// those host facts; "null:NAME" makes websGetVar return null for NAME; any other tag is a
// request variable with the data piece as its value.
// Resets the store, the host and the root files first.
Scenario loadScenario(const uint8_t *data, size_t size);

// ---- Store ---------------------------------------------------------------------------------

// What the handler did with an item during the current call.
struct ItemCalls {
  int gets = 0;
  bool lastGetOk = false;
  int sets = 0;
  bool lastSetOk = false;
  uint8_t lastSetBytes[kMaxMibValueSize] = {};  // the value handed to the last apmib_set
};
// Never null for a catalogue id; aborts for any other.
const ItemCalls *calls(int id);
// The item's stored bytes (kMaxMibValueSize); aborts for an id the catalogue lacks.
const uint8_t *stored(int id);

// ---- Host ----------------------------------------------------------------------------------

// What the interposed fork and system saw during the current call.
struct Interposed {
  std::vector<std::string> commands;  // what system() was given, in order
  int forks = 0;
};
const Interposed &interposed();

// Runs |fn| with the fixed connection and route handles, the current request, and fork() and
// system() interposed.
int callHandler(HandlerFn fn);
void *connHandle();
void *routeHandle();

// Frees what the call left in the host and the request, so that an input that leaks nothing ends
// with as many frees as allocations and libFuzzer need not run it again to look for a leak.
void endCall();

// With IPV6_FUZZ_TRACE set, prints what the call did to standard error: for reading a finding
// or checking that a seed takes the path it was written for.
void traceCall(const char *name, int result);

// ---- Root ----------------------------------------------------------------------------------

// Creates the temporary root (once), sets IPV6_MODULE_ROOT and sends standard output to the null
// device: the handlers' progress lines would only slow the fuzzer down. The platform's
// LLVMFuzzerInitialize calls it, so a target needs no initializer of its own.
void initialize();
void writeRootFile(const char *path, const std::string &content);
void removeRootFile(const char *path);
bool readRootFile(const char *path, std::string *content);

}  // namespace fz

#endif  // IPV6_FUZZ_PLATFORM_FUZZ_PLATFORM_H_
