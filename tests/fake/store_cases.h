// The rules every store the module meets must keep, as one table of cases run through
// apmib_set and apmib_get: against the stand-in store of the unit tests and against the
// development host's store, so that the two cannot drift apart.
#ifndef IPV6_TESTS_FAKE_STORE_CASES_H_
#define IPV6_TESTS_FAKE_STORE_CASES_H_

namespace fake {

// Runs every case with GoogleTest expectations; |reset| gives the store under test a fresh
// working copy before each one.
void runStoreCases(void (*reset)());

}  // namespace fake

#endif  // IPV6_TESTS_FAKE_STORE_CASES_H_
