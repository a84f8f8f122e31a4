// A temporary folder for one test, fuzz run or benchmark, removed with everything in it when
// the object goes.
#ifndef IPV6_TESTS_FAKE_TEMP_DIR_H_
#define IPV6_TESTS_FAKE_TEMP_DIR_H_

#include <string>

namespace fake {

class TempDir {
 public:
  // Makes a new folder named PREFIX-XXXXXX under $TMPDIR, or /tmp when that is unset or empty.
  // A program that cannot have one stops at once, with a message on standard error.
  explicit TempDir(const char *prefix);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // path() + |relative| (which starts with a slash).
  std::string operator/(const std::string &relative) const { return path_ + relative; }

  // Makes the folder path() + |relative| with every folder above it. False when one of them
  // cannot be made.
  bool makeFolders(const std::string &relative) const;
  // Writes |content| to path() + |relative|, making its folders first; |mode| is applied
  // afterwards. False when the file cannot be written.
  bool writeFile(const std::string &relative, const std::string &content, int mode = 0644) const;

 private:
  std::string path_;
};

}  // namespace fake

#endif  // IPV6_TESTS_FAKE_TEMP_DIR_H_
