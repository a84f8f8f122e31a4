// What one handler call did, and its text forms: the trace (for people) and the replies (for
// the front ends).
#ifndef IPV6_HOST_TRACE_H_
#define IPV6_HOST_TRACE_H_

#include <map>
#include <string>
#include <vector>

#include "host/router.h"
#include "host/store_format.h"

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

// True for a name that holds a password ("pppoePass", "MIB_PPPOE_PASS"): its value is shown
// as asterisks.
bool isSecretName(const std::string &name);

// The lines of |text| without their line ends; a last line without one counts too.
std::vector<std::string> splitLines(const std::string &text);

// {"wait":"45","reserv":"reserv","result":0}
std::string setReplyText(const CallRecord &record);
// {"error":"NAME returned R without a reply","handler":...,"result":R,"output":[lines]}
std::string noReplyErrorText(const CallRecord &record);
// {"error":"message"}
std::string errorText(const std::string &message);

// Several lines, each ending in a newline, each effect on its own line.
std::string formatTrace(const CallRecord &record);

}  // namespace devhost

#endif  // IPV6_HOST_TRACE_H_
