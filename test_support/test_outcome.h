// What the helpers may ask of the test that runs now, whatever the test
// framework: whether it has failed, and a line added to its failure. The
// test programs' main sets both (gtest_process.h); in a program without
// tests (a benchmark) nothing has failed and nothing is added.
#pragma once

#include <string>

namespace test_support {

void setTestOutcome(bool (*hasFailed)(), void (*addFailure)(const std::string& message));

bool currentTestFailed();
void addToCurrentFailure(const std::string& message);

// The environment variable that asks for what a failed test leaves to be
// kept: its servers' folders and logs (KEEP_FAILED_TEST_SERVERS=1).
inline constexpr const char* kKeepFailedServersVariable = "KEEP_FAILED_TEST_SERVERS";
bool keepingWhatFailuresLeave();

}  // namespace test_support
