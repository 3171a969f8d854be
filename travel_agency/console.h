// The operator's side of the console: reading answers and ending the run.
#pragma once

#include <iostream>
#include <optional>
#include <string>

namespace console {

// Exit statuses of travel_agency.
inline constexpr int kExitConfirmed = 0;      // the operator confirmed the exit
inline constexpr int kExitStoreFailure = 1;   // the reservation file or the database failed
inline constexpr int kExitOutputFailure = 1;  // standard output could not be written
inline constexpr int kExitEndOfInput = 2;     // input ended before a confirmed exit
inline constexpr int kExitUsage = 64;         // the command line was refused

// Both readers first end the program when standard output has failed (see
// endIfStandardOutputFailed): no answer is read, and so no further command
// carried out, once the operator can no longer see what the console says.

// The next character that is not white space. At the end of input the
// program ends at once: there is no answer to act on.
char readCharacterAnswer();

// A decimal integer after optional white space. An answer that formatted
// extraction cannot take (no digits, beyond 32 bits) gives nothing; the rest
// of its line is discarded and the input is usable again. At the end of
// input the program ends at once.
std::optional<int> readNumberAnswer();

// Prints the line, then ends the program with the store-failure status.
[[noreturn]] void endWithStoreFailure(const std::string& errorLine);

// Prints the text of a run that did what it was asked (the usage, the
// version, an import's report) and gives its status, 0, once the text has
// reached standard output; ends the program as below when it did not.
int endWithText(const std::string& text);

// Flushes std::cout; if a write to standard output has failed, says so in
// one line on standard error and ends the program with status 1.
void endIfStandardOutputFailed();

}  // namespace console
