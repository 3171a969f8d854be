// The network tests' entry point: the whole test process, and every server
// and console it starts, lives in a network namespace of its own, so that
// the packets it drops with nftables are nobody else's; and, as in every
// test program, without the invoking account's database settings.
#include <gtest/gtest.h>

#include "gtest_process.h"
#include "network_namespace.h"

int main(int argc, char** argv) {
  // Before any thread starts: the move concerns only the calling thread.
  test_support::enterOwnNetworkNamespace();
  test_support::prepareTestProcess();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
