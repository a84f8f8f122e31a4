// The benchmark's settings on the stand-in platform (tests/fake/), whose host then keeps only
// the last reply, so that a handler's cost is its own and not a host's.
#ifndef IPV6_BENCH_BENCH_PLATFORM_H_
#define IPV6_BENCH_BENCH_PLATFORM_H_

#include <stddef.h>

namespace bench {

// Fills the store with a router on an IP link in operation mode 0, DHCPv6 origin and DNS from
// the resolver file: the settings under which the readouts do all their table searches.
void resetStore();
// Changes MIB_OPERATION_MODE alone.
void setOperationMode(int mode);

// The text of the last get or set reply (empty before the first), and how many replies were
// sent since the last resetStore.
const char *lastReply();
size_t replyCount();

}  // namespace bench

#endif  // IPV6_BENCH_BENCH_PLATFORM_H_
