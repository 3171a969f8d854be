// The only part of test_support that knows GoogleTest.
#include "gtest_process.h"

#include <gtest/gtest.h>

#include <string>

#include "test_environment.h"
#include "test_outcome.h"

namespace test_support {

void prepareTestProcess() {
  isolateFromInvokingAccount();
  setTestOutcome([] { return testing::Test::HasFailure(); },
                 [](const std::string& message) { ADD_FAILURE() << message; });
}

}  // namespace test_support
