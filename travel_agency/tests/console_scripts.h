// Random seat commands for many consoles at once, and what a console's
// output says they changed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace fixtures {

// The contended classes: small ones, so that they fill and empty often.
struct Target {
  const char* answers;  // system, route number and class letter
  std::size_t slot;
  Field reserved;
  int capacity;
};
inline const Target kTargets[] = {
    {"3 1 A", 8, reservedA, 4},   // AIRPLANE ATHINA-THESSALONIKH, A class
    {"1 1 A", 0, reservedA, 6},   // TRAIN PATRA-ATHINA, A class
    {"2 3 B", 7, reservedB, 10},  // BOAT PATRA-BRINTEZI, B class
};
constexpr std::size_t kTargetCount = std::size(kTargets);

struct Script {
  std::string input;
  std::vector<std::pair<std::size_t, bool>> commands;  // target, reserve (or cancel)
};

// A console's input of random reservations and cancellations on the
// targets, with resets among them when asked; ends with the exit.
inline Script makeScript(unsigned seed, int commandCount, bool withResets) {
  std::mt19937 random(seed);
  Script script;
  for (int i = 0; i < commandCount; ++i) {
    if (withResets && random() % 10 == 0) {
      script.input += "5\n";
      continue;
    }
    const std::size_t target = random() % kTargetCount;
    const bool reserve = random() % 5 < 3;
    script.commands.emplace_back(target, reserve);
    script.input += std::string(reserve ? "1 " : "2 ") + kTargets[target].answers + "\n";
  }
  script.input += "4y\n";
  return script;
}

// What one console's output says it changed: registered minus canceled,
// per target, read from the outcome messages in the order of the commands.
inline std::array<int, kTargetCount> netChanges(const Script& script, const std::string& output) {
  // In the order registered, canceled, full, empty: even ones answer a
  // reservation, odd ones a cancellation.
  const std::string outcomes[] = {kRegistered, kCanceled, " class is full\n", " class is empty\n"};
  std::array<int, kTargetCount> net{};
  std::size_t position = 0;
  for (const auto& [target, reserve] : script.commands) {
    std::size_t next = std::string::npos;
    int which = -1;
    for (int k = 0; k < 4; ++k) {
      const std::size_t found = output.find(outcomes[k], position);
      if (found < next) next = found, which = k;
    }
    EXPECT_NE(which, -1) << "an outcome is missing from the output";
    if (which < 0) break;
    EXPECT_EQ(which % 2, reserve ? 0 : 1) << "the outcome does not fit the command";
    if (which == 0) ++net[target];
    if (which == 1) --net[target];
    position = next + 1;
  }
  return net;
}

}  // namespace fixtures
