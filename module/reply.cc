#include "module/reply.h"

#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"

int sendSetReply(void *conn, void *route, const char *wait) {
  return websSetCfgResponse(conn, route, wait, "reserv");
}

namespace {

// Holds every reply the stored settings make, texts at their longest included, unless their
// characters need escaping; a reply that does not fit is printed on the heap instead.
constexpr int kReplyBufferSize = 4096;

// cJSON prints a whole number of fewer than 16 digits as its plain decimal digits, but finds them
// through its floating-point formatting and a parse back, which is most of what a reply costs.
// The digits are written here and handed over as they are, the same text either way.
void addDigits(cJSON *object, const char *key, bool negative, uint32_t magnitude) {
  char digits[12];
  char *first = digits + sizeof digits;
  *--first = '\0';
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--first = '-';
  cJSON_AddItemToObjectCS(object, key, cJSON_CreateRaw(first));
}

}  // namespace

int sendGetReply(void *conn, void *route, cJSON *object) {
  char buffer[kReplyBufferSize];
  char *printed = nullptr;
  const char *text = buffer;
  if (!cJSON_PrintPreallocated(object, buffer, sizeof buffer, 1)) {
    printed = cJSON_Print(object);
    text = printed;
  }
  if (text != nullptr) websGetCfgResponse(conn, route, text);
  free(printed);
  cJSON_Delete(object);
  return text != nullptr ? 0 : -1;
}

// The keys are the handlers' constants, so cJSON keeps them without a copy of its own.
void addSignedNumber(cJSON *object, const char *key, int32_t value) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  addDigits(object, key, value < 0, value < 0 ? 0u - magnitude : magnitude);
}

void addUnsignedNumber(cJSON *object, const char *key, uint32_t value) {
  addDigits(object, key, false, value);
}

void addText(cJSON *object, const char *key, const char *text) {
  cJSON_AddItemToObjectCS(object, key, cJSON_CreateString(text));
}
