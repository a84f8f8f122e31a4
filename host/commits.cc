#include "host/commits.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>

#include "host/files.h"
#include "host/store_format.h"
#include "platform/item_catalogue.h"

namespace devhost {
namespace {

struct NotedCommit {
  int64_t generation = 0;
  std::map<int, Value> values;  // the working copy the committer writes
};

struct CommitBook {
  bool started = false;
  std::map<int, Value> fileValues;  // what the store file holds, as far as this host knows
  std::vector<NotedCommit> noted;   // oldest first
};

CommitBook &book() {
  static CommitBook b;
  // The host starts from the file, and the first call settles before it runs, so the working
  // copy seen here first is the file's.
  if (!b.started) {
    b.started = true;
    b.fileValues = runtime().store.values();
  }
  return b;
}

// Every committer holds the pending file shared until it ends.
bool committerRunning() {
  std::string error;
  int fd = openRegularFile(runtime().storePath + ".pending", O_RDWR | O_CREAT, &error);
  if (fd < 0) return false;
  bool running = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return running;
}

// A value as the store file holds it: the bytes of a record beyond a text field's end, for
// one, are not kept, so two values that differ only there are the same to the file.
std::string fileForm(int id, const Value &value) {
  const MibItem *item = findMibItem(id);
  if (item == nullptr) return std::string(value.begin(), value.end());
  cJSON *json = valueToJson(*item, value);
  char *printed = cJSON_PrintUnformatted(json);
  std::string text = printed == nullptr ? "" : printed;
  free(printed);
  cJSON_Delete(json);
  return text;
}

bool sameInFile(const std::map<int, Value> &a, const std::map<int, Value> &b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first) return false;
    if (i->second != j->second && fileForm(i->first, i->second) != fileForm(j->first, j->second)) {
      return false;
    }
  }
  return true;
}

std::string itemName(int id) {
  const MibItem *item = findMibItem(id);
  return item == nullptr ? std::to_string(id) : item->name;
}

}  // namespace

void noteCommit(const CallRecord &record) {
  if (record.initRuns.empty()) return;
  CommitBook &b = book();
  b.noted.push_back({runtime().store.generation(), record.storeAfter});
}

std::vector<std::string> settleCommits() {
  CommitBook &b = book();
  std::vector<std::string> lines;
  HostRuntime &rt = runtime();
  if (b.noted.empty() || rt.storePath.empty() || committerRunning()) return lines;
  int64_t fileGeneration = storeFileGeneration(rt.storePath);
  Store file;
  std::string error;
  bool readable = file.loadFile(rt.storePath, &error);
  if (readable) b.fileValues = file.values();
  for (const NotedCommit &commit : b.noted) {
    if (fileGeneration >= commit.generation) continue;
    std::string line = "ipv6-devhost: the commit of generation " +
                       std::to_string(commit.generation) + " did not land in " + rt.storePath;
    if (!readable) {
      lines.push_back(line + "; the store file cannot be read to take it back: " + error + "\n");
      continue;
    }
    std::string taken;
    for (const auto &[id, committed] : commit.values) {
      const Value *now = rt.store.value(id);
      auto inFile = b.fileValues.find(id);
      // An item a later call changed again belongs to that call's commit.
      if (now == nullptr || *now != committed || inFile == b.fileValues.end() ||
          fileForm(id, inFile->second) == fileForm(id, committed)) {
        continue;
      }
      rt.store.put(id, inFile->second);
      taken += (taken.empty() ? "" : ", ") + itemName(id);
    }
    lines.push_back(
        line + "; the working copy takes back " +
        (taken.empty() ? std::string("nothing (it holds what the file holds)") : taken) + "\n");
  }
  b.noted.clear();
  return lines;
}

const char *workingCopyState() {
  CommitBook &b = book();
  const std::map<int, Value> &covered = b.noted.empty() ? b.fileValues : b.noted.back().values;
  if (!sameInFile(runtime().store.values(), covered)) return "uncommitted";
  return b.noted.empty() ? "committed" : "committing";
}

}  // namespace devhost
