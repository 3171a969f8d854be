// The three standard descriptors as the console needs them: always open,
// and standard output checked, so that a lost answer is noticed.
#pragma once

#include <optional>

namespace console {

// Opens /dev/null on any of descriptors 0, 1 and 2 that the program was
// started without, so that the reservation file can never be given one of
// their numbers; then sends std::cout to descriptor 1 through a buffer that
// keeps the first failure of a write. Called once, first thing in main.
void prepareStandardStreams();

// errno of the first write to standard output that failed, if one has.
std::optional<int> standardOutputFailure();

}  // namespace console
