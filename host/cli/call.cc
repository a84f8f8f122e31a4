/*
 * Runs one named handler and turns its outcome into output and an exit status. The reply goes to
 * standard output, while the trace and messages go to standard error, so a caller can pipe the
 * reply. Earlier commits are settled before the handler starts, and if the call ran the init
 * script, the command stays until its own commit lands, fails or times out.
 */
#include "host/cli/call.h"

#include <stdio.h>

#include "host/common/text.h"
#include "host/runs/dispatch.h"
#include "host/runs/trace.h"
#include "host/store/commits.h"

namespace devhost {
namespace {

// The apply sequence's committer writes about a second after the fork; a second call must
// not start from the file before that.
constexpr int kCommitWaitMs = 5000;

// An exit status keeps only eight bits, so 256 would read as success; it becomes 255, as does -1.
int exitStatusOf(int result) {
  if (result >= 0 && result <= 255) return result;
  return 255;
}

}  // namespace

int runCallCommand(const HostOptions &options) {
  if (findHandler(options.handler) == nullptr) {
    std::string names;
    for (const auto &row : runtime().handlers) names += " " + row.first;
    fprintf(stderr, "ipv6-devhost: unknown handler \"%s\"; the module registered:%s\n",
            escapeControls(options.handler).c_str(), escapeControls(names).c_str());
    return kHostFailure;
  }
  RequestVars vars;
  for (const auto &[name, value] : options.vars) vars[name] = value;
  // Comes before the refusal check and the run, so that neither works from a store with a commit
  // still pending.
  settleCommits();
  std::string refusal = runRefusal(options.handler);
  if (!refusal.empty()) {
    fprintf(stderr, "ipv6-devhost: %s\n", escapeControls(refusal).c_str());
    return kHostFailure;
  }
  CallRecord record = runHandler(options.handler, vars);
  noteCommit(record);

  fputs(formatTrace(record).c_str(), stderr);
  if (record.reply == ReplyKind::kGet) {
    fputs(record.getJson.c_str(), stdout);
    if (record.getJson.empty() || record.getJson.back() != '\n') fputc('\n', stdout);
  } else if (record.reply == ReplyKind::kSet) {
    printf("%s\n", setReplyText(record).c_str());
  } else if (record.result != 0) {
    fprintf(stderr, "ipv6-devhost: %s returned %d without a reply\n", record.handler.c_str(),
            record.result);
  }
  fflush(stdout);

  // An init run is the sign that the apply sequence ran and a commit is due. Without a landed
  // commit, the host's failure status replaces the handler's result.
  if (!record.initRuns.empty()) {
    switch (waitForCommit(kCommitWaitMs)) {
      case CommitWait::kLanded:
        fprintf(stderr, "  commit   store file at generation %lld\n",
                static_cast<long long>(runtime().store.generation()));
        break;
      case CommitWait::kFailed:
        fprintf(stderr, "  commit   failed: the store file is older than this call\n");
        for (const std::string &line : settleCommits()) fputs(line.c_str(), stderr);
        return kHostFailure;
      case CommitWait::kTimedOut:
        fprintf(stderr, "  commit   none within %d ms: the store file is older than this call\n",
                kCommitWaitMs);
        return kHostFailure;
    }
  }
  return exitStatusOf(record.result);
}

}  // namespace devhost
