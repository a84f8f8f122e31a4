// The host's two clocks.
#ifndef IPV6_HOST_COMMON_CLOCK_H_
#define IPV6_HOST_COMMON_CLOCK_H_

#include <stdint.h>

namespace devhost {

// Milliseconds of CLOCK_MONOTONIC: deadlines and waits.
long long monotonicMs();
// Microseconds of CLOCK_REALTIME: the seed of a store's generation.
int64_t wallMicroseconds();

}  // namespace devhost

#endif  // IPV6_HOST_COMMON_CLOCK_H_
