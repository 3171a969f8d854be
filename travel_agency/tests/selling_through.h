// Consoles that sell through an event (a failover, a switchover): each
// always busy on a class of its own, a seat and back, from a few seconds
// before the event to a few seconds after it; then each leaves, and what
// it said is checked and counted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_scripts.h"
#include "dialogue_cases.h"
#include "process.h"

namespace fixtures {

struct SoldThrough {
  std::vector<Sold> sold;  // one for each console, in the order started
  int waited = 0;          // how many consoles said on standard error that they waited
  // Where the servers broke the promise that the consoles rest on during
  // the event (a commit confirmed by a standby), why; the consoles are then
  // not held to going on.
  std::string promiseBroken;
};

// The last part of a console's output and standard error, for a failure.
inline std::string lastLinesOf(const test_support::RunResult& result) {
  const std::string& out = result.output;
  const std::size_t from = out.size() > 400 ? out.size() - 400 : 0;
  return "...\n" + out.substr(from) + "\n(standard error, last part)\n" +
         result.errors.substr(result.errors.size() > 600 ? result.errors.size() - 600 : 0);
}

// consoleCount consoles from startConsole, console c selling on
// sellingTargetOf(c), its next commands sent as soon as it has answered
// the last but one; the event runs on a thread of its own 3 s after they
// start, and they stop 5 s after it has ended. Every console must go on
// through the event: it ends with the exit, status 0, no ERROR line and no
// waiting line on standard output, unless promiseBroken, asked once the
// event is over, gives a reason.
inline SoldThrough sellThrough(
    const std::function<std::unique_ptr<test_support::RunningProgram>()>& startConsole,
    std::size_t consoleCount, const std::function<void()>& event,
    const std::function<std::string()>& promiseBroken = {}) {
  using namespace std::chrono_literals;
  std::vector<std::unique_ptr<test_support::RunningProgram>> consoles;
  for (std::size_t c = 0; c < consoleCount; ++c) consoles.push_back(startConsole());
  std::vector<int> sent(consoleCount, 0);
  std::vector<int> answered(consoleCount, 0);
  std::vector<std::size_t> readTo(consoleCount, 0);
  std::atomic<bool> eventOver = false;
  auto stopAt = std::chrono::steady_clock::time_point::max();
  std::thread eventThread;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < stopAt) {
    for (std::size_t c = 0; c < consoleCount; ++c) {
      // Reads what there is; the text never comes.
      consoles[c]->waitForOutput("\x01", 5ms);
      // Outcomes counted once each: those that start before the end less
      // the longer outcome's length are whole, the rest wait.
      const std::string& output = consoles[c]->outputSoFar();
      const std::size_t longest = std::max(kRegistered.size(), kCanceled.size());
      const std::size_t wholeTo = output.size() >= longest ? output.size() - longest + 1 : 0;
      for (const std::string& outcome : {kRegistered, kCanceled}) {
        for (std::size_t at = output.find(outcome, readTo[c]); at < wholeTo;
             at = output.find(outcome, at + 1)) {
          ++answered[c];
        }
      }
      readTo[c] = std::max(readTo[c], wholeTo);
      if (sent[c] - answered[c] <= 2) {
        const std::string answers = sellingTargetOf(c).answers;
        consoles[c]->send("1 2 " + answers + "\n2 2 " + answers + "\n");
        sent[c] += 2;
      }
    }
    if (!eventThread.joinable() && std::chrono::steady_clock::now() - start > 3s) {
      eventThread = std::thread([&] {
        event();
        eventOver = true;
      });
    }
    if (eventOver && stopAt == std::chrono::steady_clock::time_point::max())
      stopAt = std::chrono::steady_clock::now() + 5s;
  }
  eventThread.join();
  for (auto& one : consoles) one->send("4y\n");
  // A console may still be waiting for its bound; it has a minute more.
  SoldThrough through;
  if (promiseBroken) through.promiseBroken = promiseBroken();
  for (std::size_t c = 0; c < consoleCount; ++c) {
    const test_support::RunResult result = consoles[c]->finish(120s);
    SCOPED_TRACE("console on boat route and class " + std::string(sellingTargetOf(c).answers));
    if (through.promiseBroken.empty()) {
      EXPECT_EQ(result.exitStatus, 0) << "the console did not go on: " << lastLinesOf(result);
      EXPECT_EQ(occurrences(result.output, "ERROR"), 0) << lastLinesOf(result);
      EXPECT_TRUE(result.output.ends_with(kExitOutput)) << lastLinesOf(result);
    }
    EXPECT_EQ(occurrences(result.output, "waiting"), 0) << "a waiting line on standard output";
    if (result.errors.find("travel_agency: waiting for ") != std::string::npos) ++through.waited;
    Sold one;
    one.reported = occurrences(result.output, kRegistered) - occurrences(result.output, kCanceled);
    one.inDoubt = occurrences(result.output, "may or may not have been saved");
    one.cutOff = result.exitStatus != 0;
    through.sold.push_back(one);
  }
  return through;
}

}  // namespace fixtures
