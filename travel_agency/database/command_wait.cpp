// The waiting lines: one when a wait begins, then one every few seconds.
#include "command_wait.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>

namespace database {

namespace {

// Often enough that an operator sees the console is alive, seldom enough
// that the lines can be read.
constexpr std::chrono::seconds kBetweenLines{5};

const char* whatIsAwaited(Awaited awaited) {
  switch (awaited) {
    case Awaited::answer:
      return "the database server to answer";
    case Awaited::connection:
      return "the connection to the database to be made again";
    case Awaited::settlement:
      return "the database server to tell whether the change was saved";
  }
  return "the database";
}

}  // namespace

void CommandWait::tell(Awaited awaited) {
  const Clock::time_point now = Clock::now();
  if (telling_ && awaited == told_ && now < nextLine_) return;
  telling_ = true;
  told_ = awaited;
  nextLine_ = now + kBetweenLines;
  const auto soFar =
      std::chrono::duration_cast<std::chrono::seconds>(spentBefore_ + (now - countingSince_));
  std::cerr << "travel_agency: waiting for " << whatIsAwaited(awaited) << " (" << soFar.count()
            << " s so far, at most " << bound_.count() << " s)" << std::endl;
}

CommandWait::Clock::duration CommandWait::untilNextLine() {
  if (!telling_) return kBetweenLines;
  return std::max(Clock::duration::zero(), nextLine_ - Clock::now());
}

void CommandWait::pause() {
  const Clock::time_point now = Clock::now();
  spentBefore_ += now - countingSince_;
  countingSince_ = now;
}

void CommandWait::resume() {
  const Clock::time_point now = Clock::now();
  // The operator's time moves no waiting line nearer.
  if (telling_) nextLine_ += now - countingSince_;
  countingSince_ = now;
}

namespace {

// 100 ms, 200 ms, 400 ms and so on, at most 2 s: quick after a single
// failure, and no storm of tries against a server that keeps failing.
std::chrono::milliseconds pauseBefore(int again) {
  constexpr auto kFirstPause = std::chrono::milliseconds(100);
  constexpr auto kLongestPause = std::chrono::milliseconds(2000);
  auto pause = kFirstPause;
  for (int k = 1; k < again && pause < kLongestPause; ++k) pause *= 2;
  return std::min(pause, kLongestPause);
}

}  // namespace

bool CommandWait::pauseBeforeTry(int again) {
  const auto pause = pauseBefore(again);
  if (Clock::now() + pause >= end()) return false;
  std::this_thread::sleep_for(pause);
  return true;
}

bool CommandWait::pauseBeforeTry(int again, Awaited awaited, Clock::time_point toldFrom) {
  // Cut at the end of the bound, so that the wait is told to its end; no
  // try follows it then.
  const Clock::time_point until = std::min(Clock::now() + pauseBefore(again), end());
  for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
    Clock::time_point next = until;
    if (now - toldFrom >= kUntoldWait) {
      tell(awaited);
      next = std::min(next, now + untilNextLine());
    } else {
      next = std::min(next, toldFrom + kUntoldWait);
    }
    std::this_thread::sleep_until(next);
  }
  return !over();
}

}  // namespace database
