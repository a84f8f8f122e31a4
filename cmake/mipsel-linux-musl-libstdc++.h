// What the headers of Debian's mipsel libstdc++, configured for glibc, take from the C library
// and musl does not name. Forced into every C++ compile of the musl build (-include, see
// mipsel-linux-musl.cmake).
#pragma once

// libstdc++ was configured against glibc 2.36: answer its version tests as that glibc would.
// The answers fit musl too: pthreads are in libc itself, there are no obsolete isinf/isnan
// declarations and no gets.
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(maj, min) ((maj) < 2 || ((maj) == 2 && (min) <= 36))
#endif

// glibc's older name of locale_t.
#define __locale_t locale_t

// The character class bits of glibc's table, which musl's __ctype_b_loc() provides for
// programs built against glibc (little-endian layout: bits 0 to 7 in the high byte).
#ifndef _ISbit
#define _ISbit(bit) ((bit) < 8 ? ((1 << (bit)) << 8) : ((1 << (bit)) >> 8))
enum {
  _ISupper = _ISbit(0),
  _ISlower = _ISbit(1),
  _ISalpha = _ISbit(2),
  _ISdigit = _ISbit(3),
  _ISxdigit = _ISbit(4),
  _ISspace = _ISbit(5),
  _ISprint = _ISbit(6),
  _ISgraph = _ISbit(7),
  _ISblank = _ISbit(8),
  _IScntrl = _ISbit(9),
  _ISpunct = _ISbit(10),
  _ISalnum = _ISbit(11)
};
#endif

// The clock-taking waits of glibc 2.30, which musl lacks: the headers fall back to the
// realtime-clock waits that both have.
#ifdef __cplusplus
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#endif
