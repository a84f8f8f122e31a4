// The text forms of what one handler call did: the trace (for people) and the replies (for
// the front ends).
#ifndef IPV6_HOST_RUNS_TRACE_H_
#define IPV6_HOST_RUNS_TRACE_H_

#include <string>
#include <vector>

#include "host/runs/dispatch.h"

namespace devhost {

// True for a name that holds a password ("pppoePass", "MIB_PPPOE_PASS"): its value is shown
// as asterisks.
bool isSecretName(const std::string &name);

// {"wait":"45","reserv":"reserv","result":0}
std::string setReplyText(const CallRecord &record);
// {"error":"NAME returned R without a reply","handler":...,"result":R,"output":[lines]}
std::string noReplyErrorText(const CallRecord &record);
// {"error":"message"}
std::string errorText(const std::string &message);

// Several lines, each ending in a newline, each effect on its own line.
std::string formatTrace(const CallRecord &record);

}  // namespace devhost

#endif  // IPV6_HOST_RUNS_TRACE_H_
