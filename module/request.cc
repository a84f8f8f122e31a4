#include "module/request.h"

#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace {

int32_t clampToInt32(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t convAtoi(const char *text) {
  if (text == nullptr) return 0;
  // strtoll saturates at 64 bits, so clamping it gives the 32-bit strtol result.
  return clampToInt32(strtoll(text, nullptr, 10));
}

uint32_t convStrtoul10(const char *text) {
  if (text == nullptr) return 0;
  // strtoll saturates far beyond 32 bits, so its magnitude shows what the target's strtoul
  // does: over UINT32_MAX saturates whatever the sign, a smaller negative one is negated.
  long long value = strtoll(text, nullptr, 10);
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) magnitude = 0ull - magnitude;
  if (magnitude > UINT32_MAX) return UINT32_MAX;
  uint32_t low = static_cast<uint32_t>(magnitude);
  return value < 0 ? 0u - low : low;
}

int32_t convStrtol16(const char *text) {
  if (text == nullptr) return 0;
  return clampToInt32(strtoll(text, nullptr, 16));
}

uint8_t convFlag(const char *text) {
  return convAtoi(text) != 0 ? 1 : 0;
}

bool textIs(const char *text, const char *expected) {
  return text != nullptr && strcmp(text, expected) == 0;
}

int storeInt(int id, int32_t value) {
  return apmib_set(id, &value);
}

void copyText(char *dst, size_t width, const char *src) {
  if (width == 0) return;
  if (src == nullptr) src = "";
  size_t len = strnlen(src, width - 1);
  memcpy(dst, src, len);
  dst[len] = '\0';
}
