// Committing the working copy's snapshot to the store file. A commit replaces the file only
// when its snapshot is newer than what the file holds, under an flock on FILE.lock, so of two
// quick commits the older never lands after the newer. Replacement is crash-safe: a temporary
// file in the same folder, fsync, rename, fsync of the folder; the file's mode is 0600.
#ifndef IPV6_HOST_STORE_COMMIT_H_
#define IPV6_HOST_STORE_COMMIT_H_

#include <string>

#include "host/store.h"

namespace devhost {

enum class CommitOutcome { kWritten, kNotNewer, kFailed };

// Commits |store|'s snapshot to |path| as described at the top of this file. |error| is set
// for kFailed.
CommitOutcome commitStoreFile(const std::string &path, const Store &store, std::string *error);

// Removes temporary files left beside |path| by committers that were killed.
void removeStaleCommitFiles(const std::string &path);

// Test seam: called at the moments where a crash matters most.
enum class CommitStage { kTempWritten, kRenamed };
void setCommitStageHook(void (*hook)(CommitStage));

}  // namespace devhost

#endif  // IPV6_HOST_STORE_COMMIT_H_
