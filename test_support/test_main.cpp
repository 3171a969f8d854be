// The entry point of every test program: the process is made ready for the
// harness (gtest_process.h) before GoogleTest starts.
#include <gtest/gtest.h>

#include "gtest_process.h"

int main(int argc, char** argv) {
  test_support::prepareTestProcess();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
