// A GoogleTest program made ready for the harness: its environment its own
// (test_environment.h), and GoogleTest's view of the running test behind
// test_outcome.h.
#pragma once

namespace test_support {

// First in main, before any thread starts.
void prepareTestProcess();

}  // namespace test_support
