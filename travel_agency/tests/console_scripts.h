// Random seat commands for many consoles at once, and what a console's
// output says they changed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dialogue_cases.h"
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

inline int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Consoles that take a seat and give it back, over and over, each on a
// class of its own (while there are six or fewer): console c on
// kSellingTargets[c % 6]. Each holds at most one seat at a time, so every
// command is a change, and its class holds what it reported. Each starts
// selling at once.
struct SellingTarget {
  const char* answers;  // boat route number and class letter
  const char* column;
  int slot;
};
inline const SellingTarget kSellingTargets[] = {
    {"1 C", "reserved_c", 5}, {"2 C", "reserved_c", 6}, {"3 C", "reserved_c", 7},
    {"1 B", "reserved_b", 5}, {"2 B", "reserved_b", 6}, {"3 B", "reserved_b", 7},
};
inline const SellingTarget& sellingTargetOf(std::size_t console) {
  return kSellingTargets[console % std::size(kSellingTargets)];
}
inline void startSelling(std::vector<std::unique_ptr<test_support::RunningProgram>>& consoles) {
  for (std::size_t c = 0; c < consoles.size(); ++c) {
    const std::string answers = sellingTargetOf(c).answers;
    std::string input;
    for (int k = 0; k < 300; ++k) input += "1 2 " + answers + "\n2 2 " + answers + "\n";
    consoles[c]->send(input + "4y\n");
  }
}
// The seats that every target holds, summed.
inline const char* const kSoldSeats =
    "SELECT sum(reserved_b + reserved_c) FROM routes WHERE slot IN (5, 6, 7)";
// The query for the seats that one target holds.
inline std::string soldSeatsOf(const SellingTarget& target) {
  return std::string("SELECT ") + target.column +
         " FROM routes WHERE slot = " + std::to_string(target.slot);
}

// What one selling console said, once it has ended: the reservations it
// reported less the cancellations, the changes it left in doubt, and
// whether it was cut off (status 1, the connection's ERROR line last) or
// sold to the end (status 0).
struct Sold {
  int reported = 0;
  int inDoubt = 0;
  bool cutOff = false;
};

inline std::vector<Sold> finishSelling(
    std::vector<std::unique_ptr<test_support::RunningProgram>>& consoles) {
  std::vector<Sold> sold;
  for (auto& console : consoles) {
    const test_support::RunResult result = console->finish(std::chrono::seconds(60));
    EXPECT_FALSE(result.timedOut);
    Sold one;
    one.reported = occurrences(result.output, kRegistered) - occurrences(result.output, kCanceled);
    one.cutOff = result.exitStatus != 0;
    if (one.cutOff) {
      EXPECT_EQ(result.exitStatus, 1);
      const std::size_t lastLine = result.output.rfind('\n', result.output.size() - 2) + 1;
      EXPECT_TRUE(result.output.substr(lastLine).starts_with(
          "ERROR: The connection to the database was lost"))
          << result.output.substr(lastLine);
      one.inDoubt = occurrences(result.output, "may or may not have been saved");
    }
    sold.push_back(one);
  }
  return sold;
}

}  // namespace fixtures
