// Request-variable conversions and tests shared by the set handlers, and their one way of
// storing an integer. Every conversion gives the same
// result on the 64-bit development machine and on the 32-bit target, where `long` is 32 bits:
// out-of-range values saturate as the target's strtol/strtoul do.
#ifndef IPV6_MODULE_REQUEST_H_
#define IPV6_MODULE_REQUEST_H_

#include <stddef.h>
#include <stdint.h>

// atoi as the target computes it: decimal, leading blanks and one sign, stops at the first other
// character, no digits gives 0; saturates at the signed 32-bit limits. |text| may be null (0).
int32_t convAtoi(const char *text);

// strtoul base 10 with a 32-bit unsigned long: saturates at 4294967295; a negative text is
// negated in 32 bits. |text| may be null (0).
uint32_t convStrtoul10(const char *text);

// strtol base 16 with a 32-bit long: saturates at the signed 32-bit limits. |text| may be null.
int32_t convStrtol16(const char *text);

// The flag conversion: 1 when convAtoi is nonzero, else 0.
uint8_t convFlag(const char *text);

// True when |text| is not null and is exactly |expected|, case included: the gates' test.
bool textIs(const char *text, const char *expected);

// Stores |value| as integer item |id|; returns apmib_set's result.
int storeInt(int id, int32_t value);

// Copies |src| into the |width|-byte field |dst|, cut to width - 1 characters and
// NUL-terminated. Bytes of the field after the terminator keep what they held; nothing outside
// the field is written. A null |src| copies the empty text.
void copyText(char *dst, size_t width, const char *src);

#endif  // IPV6_MODULE_REQUEST_H_
