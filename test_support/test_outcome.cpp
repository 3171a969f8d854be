// Two hooks, set once before the tests start and read by them.
#include "test_outcome.h"

#include <cstdlib>
#include <string_view>

namespace test_support {

namespace {

// Keeps two function pointers through which helpers ask whether the running test failed and add to
// its failure; while they are null, nothing has failed and messages are dropped.
bool (*hasFailedHook)() = nullptr;
void (*addFailureHook)(const std::string&) = nullptr;

}  // namespace

void setTestOutcome(bool (*hasFailed)(), void (*addFailure)(const std::string& message)) {
  hasFailedHook = hasFailed;
  addFailureHook = addFailure;
}

bool currentTestFailed() { return hasFailedHook != nullptr && hasFailedHook(); }

void addToCurrentFailure(const std::string& message) {
  if (addFailureHook != nullptr) addFailureHook(message);
}

bool keepingWhatFailuresLeave() {
  if (hasFailedHook == nullptr) return false;
  const char* value = std::getenv(kKeepFailedServersVariable);
  // Unset or "1" keeps them; only the exact text "0" does not.
  return value == nullptr || std::string_view(value) != "0";
}

}  // namespace test_support
