// The parts of the C++ runtime that the test programs of the musl build lean on and that reach
// glibc's names (glibc_names.cc): were one missing or wrong, a test would crash or report
// nothing instead of failing with a message.
#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <locale>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// GoogleTest reports an exception a test throws; the unwinder finds the tables through
// _dl_find_object.
TEST(MuslRuntime, AnExceptionIsCaught) {
  std::string caught;
  try {
    throw std::runtime_error("thrown");
  } catch (const std::exception &e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "thrown");
}

// Stream extraction and the locale's character classes read the locale's character tables.
TEST(MuslRuntime, StreamsAndLocalesClassifyCharacters) {
  std::istringstream in("  42\t word ");
  int number = 0;
  std::string word;
  in >> number >> word;
  EXPECT_EQ(number, 42);
  EXPECT_EQ(word, "word");

  const std::locale classic = std::locale::classic();
  const std::locale copy(classic, new std::numpunct<char>);
  for (const std::locale &locale : {std::locale(), classic, copy}) {
    EXPECT_TRUE(std::isspace(' ', locale));
    EXPECT_TRUE(std::isxdigit('f', locale));
    EXPECT_FALSE(std::isalpha('1', locale));
    EXPECT_EQ(std::toupper('q', locale), 'Q');
    EXPECT_EQ(std::tolower('Q', locale), 'q');
  }
}

TEST(MuslRuntime, TimesAreFormattedThroughTheLocale) {
  std::tm time{};
  time.tm_year = 127;
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 21;
  std::ostringstream out;
  out << std::put_time(&time, "%Y-%m-%d %H:%M");
  EXPECT_EQ(out.str(), "2027-01-02 21:00");
}

TEST(MuslRuntime, RandomDeviceDrawsDifferentValues) {
  std::random_device device;
  std::set<unsigned> values;
  for (int i = 0; i < 8; ++i) values.insert(device());
  EXPECT_GT(values.size(), 1u);
}

}  // namespace
