/*
 * Checks, escapes, splits and converts byte strings without shared state or locale. The UTF-8 work
 * rests on one function that measures the sequence at a position; the validity check and the
 * escaping both walk a text with it, advancing by the length it returns. Line-wise escaping cuts
 * at newlines first and escapes each piece, so the newlines themselves survive.
 */
#include "host/common/text.h"

#include <stdio.h>

namespace devhost {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t utf8SequenceLength(const unsigned char *s, size_t size) {
  if (size == 0) return 0;
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80;   // bounds of the second byte, which rule out the overlong forms,
  unsigned char high = 0xbf;  // the surrogates and everything above U+10FFFF
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms of ASCII, so they fall through to the
  // 0 below, as do stray continuation bytes.
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    // 0xe0 0x80 0xaf would spell '/' in three bytes; the raised bound rejects its second byte.
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The size test comes first, so a cut sequence is refused before s[1] is read past the end.
  if (size < length || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) return 0;
  }
  return length;
}

bool isValidUtf8(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(s + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string escapeControls(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(s + i, text.size() - i);
    if (n == 1 && s[i] == '\\') {
      // Doubled, so that no text can pass for one of the escapes below.
      out += "\\\\";
      ++i;
      continue;
    }
    bool c0 = n == 1 && (s[i] < 0x20 || s[i] == 0x7f) && s[i] != '\t';
    // U+0080 to U+009F are encoded as 0xc2 0x80 to 0xc2 0x9f, so U+0085 comes out as \xc2\x85.
    bool c1 = n == 2 && s[i] == 0xc2 && s[i + 1] < 0xa0;
    // U+2028 and U+2029 end a line for some readers; U+202A to U+202E and U+2066 to U+2069
    // turn the text that follows around on screen.
    bool layout = n == 3 && s[i] == 0xe2 &&
                  ((s[i + 1] == 0x80 && s[i + 2] >= 0xa8 && s[i + 2] <= 0xae) ||
                   (s[i + 1] == 0x81 && s[i + 2] >= 0xa6 && s[i + 2] <= 0xa9));
    if (n != 0 && !c0 && !c1 && !layout) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    // A malformed position gives up one byte only, so decoding picks up again at the next one:
    // 0xff followed by 'A' becomes \xffA.
    for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", s[i + k]);
      out += hex;
    }
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string escapeLines(const std::string &text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    out += escapeControls(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

std::string asciiLowercase(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // A final newline leaves start at the size and adds no empty line: "a\n\nb\n" gives "a", ""
    // and "b".
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string hexText(const unsigned char *bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace devhost
