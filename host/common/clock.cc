/*
 * Folds the seconds and nanoseconds of a kernel clock into one integer, the division dropping any
 * fraction of a unit.
 */
#include "host/common/clock.h"

#include <time.h>

namespace devhost {

long long monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t wallMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace devhost
