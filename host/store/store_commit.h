// Committing the working copy's snapshot to the store file. A commit replaces the file only
// when its snapshot is newer than what the file holds, under an flock on FILE.lock, so of two
// quick commits the older never lands after the newer. Replacement is crash-safe: a temporary
// file in the same folder, fsync, rename, fsync of the folder; the file's mode is 0600.
#ifndef IPV6_HOST_STORE_STORE_COMMIT_H_
#define IPV6_HOST_STORE_STORE_COMMIT_H_

#include <string>

#include "host/store/store.h"

namespace devhost {

enum class CommitOutcome { kWritten, kNotNewer, kFailed };

// Commits |store|'s snapshot to |path| as described at the top of this file. |error| is set
// for kFailed. With |lockWaitMs| of 0 or more the lock is waited for that long at most; then
// the commit fails, |error| naming who holds it ("PATH.lock is held by another process (pid
// PID) after N s").
CommitOutcome commitStoreFile(const std::string &path, const Store &store, std::string *error,
                              int lockWaitMs = -1);

// Removes temporary files left beside |path| by committers that were killed. False, with
// |error| as commitStoreFile sets it, when the lock cannot be had within |lockWaitMs| (with 0
// or more) or at all.
bool removeStaleCommitFiles(const std::string &path, int lockWaitMs = -1,
                            std::string *error = nullptr);

// Test seam: called at the moments where a crash matters most.
enum class CommitStage { kTempWritten, kRenamed };
void setCommitStageHook(void (*hook)(CommitStage));

}  // namespace devhost

#endif  // IPV6_HOST_STORE_STORE_COMMIT_H_
