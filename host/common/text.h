// Byte-level helpers for texts that come from outside (requests, files, the module's output)
// and go to a terminal, a log or a JSON file.
#ifndef IPV6_HOST_COMMON_TEXT_H_
#define IPV6_HOST_COMMON_TEXT_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace devhost {

// The value of one hexadecimal digit, either case; -1 for any other character.
int hexDigitValue(char c);

// The length of the well-formed UTF-8 sequence at the start of |text| (at most |size| bytes):
// 1 to 4, or 0 when it is not one (a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF, a cut sequence).
size_t utf8SequenceLength(const unsigned char *text, size_t size);
bool isValidUtf8(const std::string &text);

// |text| with every byte a terminal or a log would act on written as \xHH: the C0 controls
// but tab, DEL, the C1 controls, the line and paragraph separators U+2028 and U+2029, the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069, and each byte of a malformed
// UTF-8 sequence; a backslash is written as \\. Everything else, well-formed UTF-8 included,
// is kept.
std::string escapeControls(const std::string &text);

// escapeControls of each line of |text|, the line ends kept: for the host's own messages,
// which may name a path or quote a store file.
std::string escapeLines(const std::string &text);

// |text| with A to Z made lowercase, every other byte kept.
std::string asciiLowercase(std::string text);

// The lines of |text| without their line ends; a last line without one counts too.
std::vector<std::string> splitLines(const std::string &text);

// Lowercase hexadecimal digits, two per byte.
std::string hexText(const unsigned char *bytes, size_t size);

}  // namespace devhost

#endif  // IPV6_HOST_COMMON_TEXT_H_
