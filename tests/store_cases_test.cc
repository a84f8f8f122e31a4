// The stand-in store keeps the rules of every store; the development host's store runs the
// same cases in its own tests.
#include "tests/fake/store_cases.h"

#include <gtest/gtest.h>

#include "tests/fake/fake_platform.h"

namespace {

TEST(StoreCases, TheStandInStoreKeepsTheRules) {
  fake::runStoreCases(fake::storeReset);
}

}  // namespace
