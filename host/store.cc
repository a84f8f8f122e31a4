/*
 * Holds item values in memory, turns them into a JSON text and back, and replaces the store file
 * as one whole snapshot. Changes through set and put raise a generation counter, which is written
 * with the items and decides whether a commit is newer than the file. A commit takes a lock,
 * compares generations, writes and syncs a temporary file, then renames it over the store file.
 * Loading builds a separate store first, so a rejected file leaves the current one as it was.
 * Removing stale temporary files takes the same lock as committing.
 */
#include "host/store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/files.h"

namespace devhost {
namespace {

// Shared by the whole process and called in the middle of a commit; null means no calls.
void (*g_commitStageHook)(CommitStage) = nullptr;

// The result can be opened as a directory: "store.json" gives ".", "/store.json" gives "/", and
// "/a/store.json" gives "/a".
std::string dirName(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For "/a/store.json" this is "/a/.store.json.tmp.", to which a commit adds its process id.
// Staying in the target's directory keeps the later rename within one directory.
// removeStaleCommitFiles builds the same name pattern itself, so the two must change together.
std::string tempPrefix(const std::string &path) {
  return dirName(path) + "/." + baseName(path) + ".tmp.";
}

bool readWholeFile(const std::string &path, std::string *out, std::string *error) {
  int fd = openRegularFile(path, O_RDONLY, error, true);
  if (fd < 0) return false;
  out->clear();
  // One byte more than the limit tells a file over it, whatever its size said at the open.
  bool ok = readFromStart(fd, kMaxStoreFileBytes + 1, out);
  // The message is built before close, which may change errno.
  if (!ok) *error = path + ": " + strerror(errno);
  close(fd);
  if (ok && out->size() > kMaxStoreFileBytes) {
    *error = path + " is over " + std::to_string(kMaxStoreFileBytes) +
             " bytes, far more than a store file holds";
    ok = false;
  }
  return ok;
}

// write may take only part of the text, so the loop goes on from the count already done. A signal
// that interrupts it before any byte is written is not a failure.
bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string errnoText(const std::string &what, int err) {
  return what + ": " + strerror(err);
}

// Holds an exclusive flock on the store's lock file for its lifetime.
class CommitLock {
 public:
  // Waits as long as another holder has the lock. Failure shows only through held(), which callers
  // must check first. The lock lives on a separate ".lock" file because each commit's rename puts
  // a new file at the store path, and a lock on the old one would no longer exclude anyone opening
  // the new one.
  explicit CommitLock(const std::string &path) {
    fd_ = openRegularFile(path + ".lock", O_RDWR | O_CREAT, &error_);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = path + ".lock: " + strerror(errno);
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~CommitLock() {
    // Closing the descriptor gives up the flock, so there is no separate unlock.
    if (fd_ >= 0) close(fd_);
  }
  CommitLock(const CommitLock &) = delete;
  CommitLock &operator=(const CommitLock &) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string &error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace

Store::Store() {
  applyFactoryDefaults(this);
  // Reset after the defaults are in, so a new store counts from 0 whatever they did to the
  // counter.
  generation_ = 0;
}

// Returns false without touching the buffer for an unknown id, a missing value or a null buffer. A
// text needs room for its stored bytes plus the terminator added here; other kinds need item->size
// bytes.
bool Store::get(int id, void *buf) const {
  const MibItem *item = findMibItem(id);
  auto it = values_.find(id);
  if (item == nullptr || it == values_.end() || buf == nullptr) return false;
  const Value &v = it->second;
  if (item->kind == MibKind::kText) {
    // An empty text's vector may hold no storage at all, and memcpy must not see its null.
    if (!v.empty()) memcpy(buf, v.data(), v.size());
    static_cast<char *>(buf)[v.size()] = '\0';
  } else {
    memcpy(buf, v.data(), item->size);
  }
  return true;
}

bool Store::set(int id, const void *buf) {
  const MibItem *item = findMibItem(id);
  if (item == nullptr || buf == nullptr) return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(buf);
  if (item->kind == MibKind::kText) {
    size_t n = strnlen(static_cast<const char *>(buf), item->size);
    // No terminator within item->size bytes means the text does not fit. With a size of 16, 15
    // characters pass and 16 are refused. The terminator itself is not stored.
    if (n >= item->size) return false;
    values_[id] = Value(bytes, bytes + n);
  } else {
    values_[id] = Value(bytes, bytes + item->size);
  }
  ++generation_;
  return true;
}

// The pointer leads to the stored value itself, so a later set or put of the same id shows through
// it.
const Value *Store::value(int id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

// No catalogue lookup or length check happens here: the caller must pass a value of the item's
// form, since get copies item->size bytes for an item that is not text.
void Store::put(int id, const Value &value) {
  values_[id] = value;
  ++generation_;
}

// Gives 0 for a missing value or one that is not four bytes long, which a caller cannot tell from
// a stored 0.
int32_t Store::getInt(int id) const {
  int32_t v = 0;
  const Value *stored = value(id);
  if (stored != nullptr && stored->size() == 4) memcpy(&v, stored->data(), 4);
  return v;
}

std::string Store::toFileText() const {
  cJSON *root = cJSON_CreateObject();
  // Printed as the whole number it is: cJSON prints a double with 15 significant digits
  // whenever those read back within its tolerance, which drops the last digits of a large one.
  cJSON_AddItemToObject(root, "generation", cJSON_CreateRaw(std::to_string(generation_).c_str()));
  cJSON *items = cJSON_CreateObject();
  // Going by the catalogue gives the items a fixed order in the file, whatever order they were set
  // in.
  for (const MibItem &item : kMibCatalogue) {
    auto it = values_.find(item.id);
    if (it != values_.end()) cJSON_AddItemToObject(items, item.name, valueToJson(item, it->second));
  }
  cJSON_AddItemToObject(root, "items", items);
  char *printed = cJSON_Print(root);
  std::string text = printed == nullptr ? "" : printed;
  free(printed);
  // The root owns the items object and everything added to it, so this one call frees the tree.
  cJSON_Delete(root);
  return text + "\n";
}

bool Store::loadFile(const std::string &path, std::string *error) {
  std::string text;
  if (!readWholeFile(path, &text, error)) return false;
  cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
  if (root == nullptr) {
    const char *at = cJSON_GetErrorPtr();
    size_t offset = at == nullptr ? 0 : static_cast<size_t>(at - text.data());
    if (offset > text.size()) offset = 0;
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    *error = path + ": not valid JSON (near line " + std::to_string(line) + ")";
    return false;
  }
  // Starts with the factory defaults, so an item the file leaves out ends up with its default, not
  // with the value this store held before.
  Store loaded;
  bool ok = true;
  bool sawGeneration = false;
  bool sawItems = false;
  if (!cJSON_IsObject(root)) {
    *error = path + ": expected an object with \"generation\" and \"items\"";
    ok = false;
  }
  // A root that is not an object skips the loop, as the elements of an array have no names for
  // strcmp to read.
  for (const cJSON *member = ok ? root->child : nullptr; ok && member != nullptr;
       member = member->next) {
    if (strcmp(member->string, "generation") == 0) {
      double g = member->valuedouble;
      // The range comes first: converting a double beyond int64_t is undefined.
      // Above 2^53 - 1 a JSON number no longer holds every whole number: a generation read
      // back could differ from the one written.
      if (!cJSON_IsNumber(member) || !(g >= 0 && g <= static_cast<double>(kMaxGeneration)) ||
          g != static_cast<double>(static_cast<int64_t>(g))) {
        *error = path + ": \"generation\" must be a whole number from 0 to " +
                 std::to_string(kMaxGeneration) + " (2^53 - 1)";
        ok = false;
        break;
      }
      loaded.generation_ = static_cast<int64_t>(g);
      sawGeneration = true;
    } else if (strcmp(member->string, "items") == 0) {
      sawItems = true;
      if (!cJSON_IsObject(member)) {
        *error = path + ": \"items\" must be an object";
        ok = false;
        break;
      }
      for (const cJSON *entry = member->child; ok && entry != nullptr; entry = entry->next) {
        const MibItem *item = findItem(entry->string);
        if (item == nullptr) {
          *error = path + ": unknown item \"" + entry->string + "\"";
          ok = false;
          break;
        }
        // Looks only at the entries before this one, so the second of two equal names is the one
        // that fails.
        for (const cJSON *other = member->child; other != entry; other = other->next) {
          if (strcmp(other->string, entry->string) == 0) {
            *error = path + ": item " + entry->string + " given twice";
            ok = false;
          }
        }
        std::string why;
        // Testing ok first keeps the duplicate's message from being overwritten. A failed
        // conversion may leave its slot half filled, which does no harm because the loaded store
        // is then dropped.
        if (ok && !valueFromJson(*item, entry, &loaded.values_[item->id], &why)) {
          *error = path + ": " + why;
          ok = false;
        }
      }
    } else {
      *error =
          path + ": unknown key \"" + member->string + "\" (expected \"generation\" and \"items\")";
      ok = false;
    }
  }
  if (ok && (!sawGeneration || !sawItems)) {
    *error = path + ": missing \"" + (sawGeneration ? "items" : "generation") + "\"";
    ok = false;
  }
  cJSON_Delete(root);
  if (!ok) return false;
  *this = loaded;
  return true;
}

// The hook runs while the commit lock is held. It must not commit or remove stale files for the
// same path: flock treats each open separately, so the process would wait for itself.
void setCommitStageHook(void (*hook)(CommitStage)) {
  g_commitStageHook = hook;
}

// A file that is missing, unreadable or not valid JSON gives -1, below any real generation, so
// even a store at generation 0 can be committed over it.
int64_t storeFileGeneration(const std::string &path) {
  std::string text;
  std::string error;
  if (!readWholeFile(path, &text, &error)) return -1;
  cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
  int64_t generation = -1;
  const cJSON *g = cJSON_GetObjectItemCaseSensitive(root, "generation");
  if (cJSON_IsNumber(g) && g->valuedouble >= 0 &&
      g->valuedouble <= static_cast<double>(kMaxGeneration)) {
    generation = static_cast<int64_t>(g->valuedouble);
  }
  cJSON_Delete(root);
  return generation;
}

CommitOutcome commitStoreFile(const std::string &path, const Store &store, std::string *error) {
  // Held until the function returns, so the comparison and the rename are one step to other
  // committers.
  CommitLock lock(path);
  if (!lock.held()) {
    *error = lock.error();
    return CommitOutcome::kFailed;
  }
  if (store.generation() > kMaxGeneration) {
    *error = "generation " + std::to_string(store.generation()) + " is above " +
             std::to_string(kMaxGeneration) + " (2^53 - 1), which the file cannot hold exactly";
    return CommitOutcome::kFailed;
  }
  // Checked under the lock: a newer snapshot may have landed while this one waited.
  if (storeFileGeneration(path) >= store.generation()) return CommitOutcome::kNotNewer;
  // The rename would put a plain file in the place of a link or anything else found there.
  struct stat st;
  // lstat looks at a link itself, not its target. A path with nothing there passes, which lets the
  // first commit create the file.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = path + " is no longer a regular file; not replacing it";
    return CommitOutcome::kFailed;
  }

  std::string temp = tempPrefix(path) + std::to_string(getpid());
  // A killed process with the same id may have left this name behind, and O_EXCL would then refuse
  // to create it.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errnoText(temp, errno);
    return CommitOutcome::kFailed;
  }
  // The data must be on disk before the rename, or a power cut could leave the new name on an
  // incomplete file.
  if (!writeAll(fd, store.toFileText()) || fsync(fd) != 0) {
    *error = errnoText(temp, errno);
    close(fd);
    unlink(temp.c_str());
    return CommitOutcome::kFailed;
  }
  // Some file systems report a failed write only at close, and here the old file is still in
  // place.
  if (close(fd) != 0) {
    *error = errnoText(temp, errno);
    unlink(temp.c_str());
    return CommitOutcome::kFailed;
  }
  if (g_commitStageHook != nullptr) g_commitStageHook(CommitStage::kTempWritten);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = errnoText(path, errno);
    unlink(temp.c_str());
    return CommitOutcome::kFailed;
  }
  if (g_commitStageHook != nullptr) g_commitStageHook(CommitStage::kRenamed);
  // Without this the rename itself may be lost in a power cut, leaving the old file.
  int dir = open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return CommitOutcome::kWritten;
}

void removeStaleCommitFiles(const std::string &path) {
  // Under the lock, so that a committer still writing its file keeps it.
  CommitLock lock(path);
  // Without the lock a matching file might belong to a running commit, so nothing is removed.
  if (!lock.held()) return;
  std::string prefix = "." + baseName(path) + ".tmp.";
  DIR *dir = opendir(dirName(path).c_str());
  if (dir == nullptr) return;
  while (dirent *entry = readdir(dir)) {
    // Matches the temporary files of any process id, such as ".store.json.tmp.4711", but not
    // "store.json.lock", which has no leading dot.
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      unlink((dirName(path) + "/" + entry->d_name).c_str());
    }
  }
  closedir(dir);
}

}  // namespace devhost
