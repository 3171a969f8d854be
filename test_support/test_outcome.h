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

// What a failed test leaves, its servers' folders and logs, is kept in a
// test program (one whose main set the outcome above) unless this variable
// is 0 (KEEP_FAILED_TEST_SERVERS=0); never in a program without tests.
inline constexpr const char* kKeepFailedServersVariable = "KEEP_FAILED_TEST_SERVERS";
bool keepingWhatFailuresLeave();

}  // namespace test_support
