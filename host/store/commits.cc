#include "host/store/commits.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "host/common/files.h"
#include "host/store/store_format.h"
#include "platform/item_catalogue.h"
#include "platform/items.h"
#include "platform/paths.h"

namespace devhost {
namespace {

// The files the module renders from a store item under the root. A take-back of the item puts
// the file back too, or the service reading it would run on settings the store never kept.
struct RenderedFile {
  int item;
  const char *path;
};
constexpr RenderedFile kRenderedFiles[] = {
    {MIB_IPV6_DHCP6S_CFG, kDhcp6sConfPath},
};

// A file's content, or nullopt where there was none.
using FileContent = std::optional<std::string>;

struct NotedCommit {
  int64_t generation = 0;
  std::map<int, Value> values;  // the working copy the committer writes
  // The rendered files the commit's call changed, as they were before it.
  std::map<std::string, FileContent> filesBefore;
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

FileContent contentIn(const FileSnapshot &snapshot, const std::string &path) {
  auto it = snapshot.find(path);
  if (it == snapshot.end()) return std::nullopt;
  return it->second.content;
}

// Puts |content| at |path| under the router's root: a temporary file beside it, renamed over
// it, so a reader never sees half a file and a symbolic link there is replaced, not followed.
// No content removes the file. False with |error| on failure.
bool putBack(const std::string &path, const FileContent &content, std::string *error) {
  std::string target = runtime().router.hostPath(path);
  if (!content) {
    if (unlink(target.c_str()) == 0 || errno == ENOENT) return true;
    *error = target + ": " + strerror(errno);
    return false;
  }
  std::string temp = target + ".devhost-take-back";
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = temp + ": " + strerror(errno);
    return false;
  }
  const char *data = content->data();
  size_t left = content->size();
  bool written = true;
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  int saved = errno;
  if (close(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written || rename(temp.c_str(), target.c_str()) != 0) {
    if (written) saved = errno;
    unlink(temp.c_str());
    *error = target + ": " + strerror(saved);
    return false;
  }
  return true;
}

}  // namespace

void noteCommit(const CallRecord &record) {
  if (record.initRuns.empty()) return;
  CommitBook &b = book();
  NotedCommit commit{runtime().store.generation(), record.storeAfter, {}};
  for (const RenderedFile &file : kRenderedFiles) {
    FileContent before = contentIn(record.filesBefore, file.path);
    if (before != contentIn(record.filesAfter, file.path)) commit.filesBefore[file.path] = before;
  }
  b.noted.push_back(std::move(commit));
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
  // What the failed commits' calls found in each rendered file, the earliest first: the store
  // file's value of the item was rendered into that content.
  std::map<std::string, FileContent> filesAsStored;
  std::set<int> takenBack;
  for (const NotedCommit &commit : b.noted) {
    if (fileGeneration >= commit.generation) continue;
    for (const auto &[path, content] : commit.filesBefore) filesAsStored.emplace(path, content);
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
      takenBack.insert(id);
      taken += (taken.empty() ? "" : ", ") + itemName(id);
    }
    lines.push_back(
        line + "; the working copy takes back " +
        (taken.empty() ? std::string("nothing (it holds what the file holds)") : taken) + "\n");
  }
  b.noted.clear();
  if (takenBack.empty()) return lines;
  for (const RenderedFile &file : kRenderedFiles) {
    auto stored = filesAsStored.find(file.path);
    if (takenBack.count(file.item) == 0 || stored == filesAsStored.end()) continue;
    std::string error;
    if (putBack(file.path, stored->second, &error)) {
      lines.push_back("ipv6-devhost: " + std::string(file.path) + " goes back with " +
                      itemName(file.item) + "\n");
    } else {
      lines.push_back("ipv6-devhost: " + std::string(file.path) + " could not go back with " +
                      itemName(file.item) + ": " + error + "\n");
    }
  }
  // The services were restarted on what the commit was to store: restarted again on what the
  // store holds. The script waits for no newer generation than the file's.
  std::vector<std::string> env = initScriptEnvironment();
  for (std::string &entry : env) {
    if (entry.rfind("DEVHOST_STORE_GENERATION=", 0) == 0) {
      entry = "DEVHOST_STORE_GENERATION=" + std::to_string(fileGeneration < 0 ? 0 : fileGeneration);
    }
  }
  // Checked again, as before every run: the script and the commands it names are found by name.
  std::string problem = rt.guard.runProblem();
  if (!problem.empty()) {
    lines.push_back(
        "ipv6-devhost: the init script was not run again after the take-back: " + problem + "\n");
    return lines;
  }
  InitRun run = rt.router.runInitScript("all", env);
  lines.push_back("ipv6-devhost: the init script ran again after the take-back (" + run.command +
                  "): exit status " + std::to_string(run.status) + "\n");
  return lines;
}

std::string uncommittedItems() {
  CommitBook &b = book();
  const std::map<int, Value> &covered = b.noted.empty() ? b.fileValues : b.noted.back().values;
  std::string names;
  for (const auto &[id, value] : runtime().store.values()) {
    auto it = covered.find(id);
    if (it != covered.end() &&
        (it->second == value || fileForm(id, it->second) == fileForm(id, value))) {
      continue;
    }
    names += (names.empty() ? "" : ",") + itemName(id);
  }
  return names;
}

const char *workingCopyState() {
  CommitBook &b = book();
  const std::map<int, Value> &covered = b.noted.empty() ? b.fileValues : b.noted.back().values;
  if (!sameInFile(runtime().store.values(), covered)) return "uncommitted";
  return b.noted.empty() ? "committed" : "committing";
}

}  // namespace devhost
