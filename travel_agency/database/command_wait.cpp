// The waiting lines: one when a wait begins, then one every few seconds.
#include "command_wait.h"

#include <algorithm>
#include <iostream>
#include <string>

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
  const std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (telling_ && awaited == told_ && now < nextLine_) return;
  telling_ = true;
  told_ = awaited;
  nextLine_ = now + kBetweenLines;
  const auto soFar = std::chrono::duration_cast<std::chrono::seconds>(now - began_);
  std::cerr << "travel_agency: waiting for " << whatIsAwaited(awaited) << " (" << soFar.count()
            << " s so far, at most " << bound_.count() << " s)" << std::endl;
}

CommandWait::Clock::duration CommandWait::untilNextLine() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!telling_) return kBetweenLines;
  return std::max(Clock::duration::zero(), nextLine_ - Clock::now());
}

ToldInBackground::ToldInBackground(CommandWait& wait, Awaited awaited) {
  thread_ = std::thread([this, &wait, awaited] {
    std::unique_lock<std::mutex> lock(mutex_);
    auto pause = CommandWait::Clock::duration(kUntoldWait);
    while (!stop_.wait_for(lock, pause, [this] { return stopping_; })) {
      wait.tell(awaited);
      pause = wait.untilNextLine();
    }
  });
}

ToldInBackground::~ToldInBackground() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
}

}  // namespace database
