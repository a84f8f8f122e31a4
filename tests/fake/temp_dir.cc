/*
 * Makes a uniquely named folder, fills it on request and removes the whole tree when the object is
 * destroyed. Relative paths start with a slash and are appended to the folder's path.
 */
#include "tests/fake/temp_dir.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

namespace fake {
namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

}  // namespace

TempDir::TempDir(const char *prefix) {
  const char *tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    fprintf(stderr, "cannot make a temporary folder %s: %s\n", pattern.c_str(), strerror(errno));
    abort();
  }
  path_ = name.data();
}

TempDir::~TempDir() {
  // Depth first and without following links: a link inside leads out of the folder.
  nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool TempDir::makeFolders(const std::string &relative) const {
  for (size_t slash = 1; slash != std::string::npos;) {
    // For "/a/b" the first search stops at index 2 and makes "/a"; the next finds nothing, so
    // substr takes the whole text and makes "/a/b".
    slash = relative.find('/', slash + 1);
    std::string folder = path_ + relative.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool TempDir::writeFile(const std::string &relative, const std::string &content, int mode) const {
  size_t slash = relative.rfind('/');
  if (slash != 0 && slash != std::string::npos && !makeFolders(relative.substr(0, slash))) {
    return false;
  }
  std::string full = path_ + relative;
  FILE *file = fopen(full.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
  // fclose comes first in the expression so that the file is closed even after a short write.
  ok = fclose(file) == 0 && ok;
  return ok && chmod(full.c_str(), static_cast<mode_t>(mode)) == 0;
}

}  // namespace fake
