// Answers are read by formatted extraction, token by token: what is left of
// a line answers the next question.
#include "console.h"

#include <cstdlib>
#include <iostream>
#include <limits>

#include "checked_write.h"
#include "standard_streams.h"

namespace console {

namespace {

[[noreturn]] void endAtEndOfInput() {
  std::cout << "\nERROR: No more input, leaving the data base" << std::endl;
  // If this message cannot be written, the run ends here with status 1 instead of 2.
  endIfStandardOutputFailed();
  std::exit(kExitEndOfInput);
}

}  // namespace

char readCharacterAnswer() {
  endIfStandardOutputFailed();
  char answer = 0;
  if (!(std::cin >> answer)) endAtEndOfInput();
  return answer;
}

std::optional<int> readNumberAnswer() {
  endIfStandardOutputFailed();
  // Skipped before the peek, so that trailing blanks at the end of input end the run instead of
  // counting as a bad answer.
  std::cin >> std::ws;
  if (std::cin.peek() == std::char_traits<char>::eof()) endAtEndOfInput();
  int answer = 0;
  // For "12abc" this returns 12 and leaves "abc" to the next question.
  if (std::cin >> answer) return answer;
  // Cleared first, because ignore discards nothing while the stream is in a failed state.
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return std::nullopt;
}

void endWithStoreFailure(const std::string& errorLine) {
  std::cout << errorLine << std::endl;
  endIfStandardOutputFailed();
  std::exit(kExitStoreFailure);
}

int endWithText(const std::string& text) {
  std::cout << text << std::flush;
  endIfStandardOutputFailed();
  return 0;
}

void endIfStandardOutputFailed() {
  // Text still in the buffer is pushed out first, so that the check below can see its failure.
  std::cout.flush();
  const std::optional<int> failure = standardOutputFailure();
  if (!failure) return;
  checked_write::reportLostStandardOutput(*failure);
  std::exit(kExitOutputFailure);
}

}  // namespace console
