// The development host's store-file loader on arbitrary file bytes. A refused file must leave
// the working copy exactly as it was and say what is wrong with it; an accepted one must hold
// only values the module can take back (texts that fit with their terminator, records of their
// exact size) and must come back unchanged through the host's own file text, which is UTF-8.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "host/common/text.h"
#include "host/store/store.h"
#include "host/store/store_format.h"
#include "platform/items.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
  fprintf(stderr, "store_file_fuzz: broken invariant: %s\n%s\n", what, detail.c_str());
  abort();
}

#define CHECK(cond, detail)             \
  do {                                  \
    if (!(cond)) fail(#cond, (detail)); \
  } while (0)

// A regular file, as the host opens no other kind; on the memory file system where there is
// one, so that an input costs no disk write. Its path is stable.
struct MemoryFile {
  int fd = -1;
  std::string path;

  MemoryFile() {
    const char *tmp = getenv("TMPDIR");
    std::string dir = access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                      : tmp != nullptr && *tmp != '\0' ? tmp
                                                       : "/tmp";
    path = dir + "/store_file_fuzz-XXXXXX";
    fd = mkstemp(path.data());
    if (fd < 0) fail("mkstemp", strerror(errno));
  }
  ~MemoryFile() { unlink(path.c_str()); }
  void write(const void *data, size_t size) {
    if (ftruncate(fd, 0) != 0) fail("ftruncate", strerror(errno));
    size_t done = 0;
    while (done < size) {
      ssize_t n =
          pwrite(fd, static_cast<const char *>(data) + done, size - done, static_cast<off_t>(done));
      if (n <= 0) fail("pwrite", strerror(errno));
      done += static_cast<size_t>(n);
    }
  }
};

// A working copy that differs from the factory defaults, so that "untouched" cannot be
// mistaken for "reset to the defaults".
devhost::Store startingCopy() {
  devhost::Store store;
  int32_t mtu = 1280;
  store.set(MIB_IPV6_STATIC_MTU, &mtu);
  store.set(MIB_IPV6_STATIC_ADDR, "2001:db8::77");
  store.raiseGeneration(424242);
  return store;
}

void checkValuesFit(const devhost::Store &store, const std::string &file) {
  for (const MibItem &item : kMibCatalogue) {
    const devhost::Value *value = store.value(item.id);
    CHECK(value != nullptr, std::string(item.name) + " has a value\n" + file);
    if (item.kind == MibKind::kText) {
      CHECK(value->size() < item.size, std::string(item.name) + " fits with its terminator");
      CHECK(value->empty() || memchr(value->data(), 0, value->size()) == nullptr,
            std::string(item.name) + " holds no NUL inside its text");
    } else {
      CHECK(value->size() == item.size, std::string(item.name) + " has its exact size");
    }
    // What the module reads back: a text always ends inside its capacity.
    uint8_t buf[1024];
    memset(buf, 0xa5, sizeof buf);
    CHECK(item.size < sizeof buf && store.get(item.id, buf), item.name);
    if (item.kind == MibKind::kText) {
      CHECK(memchr(buf, 0, item.size) != nullptr, std::string(item.name) + " terminated");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MemoryFile file;
  static const devhost::Store before = startingCopy();
  file.write(data, size);
  std::string input(reinterpret_cast<const char *>(data), size);

  devhost::Store store = before;
  std::string error;
  if (!store.loadFile(file.path, &error)) {
    CHECK(store.values() == before.values() && store.generation() == before.generation(),
          "a refused file leaves the working copy as it was: " + error);
    // Every message starts with the file's name and goes on to say what is wrong.
    CHECK(error.rfind(file.path + ": ", 0) == 0 && error.size() > file.path.size() + 8, error);
    return 0;
  }
  checkValuesFit(store, input);

  std::string text = store.toFileText();
  CHECK(devhost::isValidUtf8(text),
        "the file text is UTF-8, whatever bytes the texts hold\n" + text);
  file.write(text.data(), text.size());
  devhost::Store again = before;
  std::string againError;
  CHECK(again.loadFile(file.path, &againError),
        "the host reads its own file text: " + againError + "\n" + text);
  CHECK(again.values() == store.values(), "values survive the round trip\n" + text);
  CHECK(again.generation() == store.generation(), "the generation survives the round trip");
  CHECK(again.toFileText() == text, "the file text is stable");
  return 0;
}
