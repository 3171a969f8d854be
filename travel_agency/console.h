// The operator's side of the console: reading answers and ending the run.
#pragma once

#include <optional>
#include <string>

namespace console {

// Exit statuses of travel_agency.
inline constexpr int kExitConfirmed = 0;    // the operator confirmed the exit
inline constexpr int kExitFileFailure = 1;  // the reservation file failed
inline constexpr int kExitEndOfInput = 2;   // input ended before a confirmed exit

// The next character that is not white space. At the end of input the
// program ends at once: there is no answer to act on.
char readCharacterAnswer();

// A decimal integer after optional white space. An answer that formatted
// extraction cannot take (no digits, beyond 32 bits) gives nothing; the rest
// of its line is discarded and the input is usable again. At the end of
// input the program ends at once.
std::optional<int> readNumberAnswer();

// Prints the line, then ends the program with the file-failure status.
[[noreturn]] void endWithFileFailure(const std::string& errorLine);

}  // namespace console
