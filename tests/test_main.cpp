// The test binary's entry: the tests, or one of its child modes (tests/child_process.h).
#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tests/child_process.h"

int main(int argc, char** argv) {
  // As the programs start: a child mode's batch runs under an address-space limit.
  velmora::platform::FitHeapsToAddressLimit();
  int status = 0;
  if (velmora::testing::RunChildModeIfAsked(argc, argv, status)) return status;
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child starts this binary afresh rather than going on in a copy of the
  // process, whose other threads' locks it would inherit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
