// The entry point of every test program: the process leaves the invoking
// account's database settings behind before GoogleTest starts.
#include <gtest/gtest.h>

#include "test_environment.h"

int main(int argc, char** argv) {
  test_support::isolateFromInvokingAccount();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
