// Answers are read by formatted extraction, token by token: what is left of
// a line answers the next question.
#include "console.h"

#include <cstdlib>
#include <iostream>
#include <limits>

namespace console {

namespace {

[[noreturn]] void endAtEndOfInput() {
  std::cout << "\nERROR: No more input, leaving the data base" << std::endl;
  std::exit(kExitEndOfInput);
}

}  // namespace

char readCharacterAnswer() {
  char answer = 0;
  if (!(std::cin >> answer)) endAtEndOfInput();
  return answer;
}

std::optional<int> readNumberAnswer() {
  std::cin >> std::ws;
  if (std::cin.peek() == std::char_traits<char>::eof()) endAtEndOfInput();
  int answer = 0;
  if (std::cin >> answer) return answer;
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return std::nullopt;
}

void endWithFileFailure(const std::string& errorLine) {
  std::cout << errorLine << std::endl;
  std::exit(kExitFileFailure);
}

}  // namespace console
