// The apply sequence that the saving set handlers end with.
#ifndef IPV6_MODULE_APPLY_H_
#define IPV6_MODULE_APPLY_H_

// Has the store committed from another process about one second from now, runs the init
// script with "all" and then sends the set reply with |wait|. Never waits for the commit.
// Returns the set reply's result.
int runApplySequence(void *conn, void *route, const char *wait);

#endif  // IPV6_MODULE_APPLY_H_
