// The one bound on a command's waits for the database, and the lines on
// standard error that tell the operator of a wait while it lasts.
//
// A menu command (a reservation with its listing, a status, a reset), an
// import or an export may wait for an answer, for the connection to be
// made again, for the synchronous standby to confirm a commit and for the
// fate of a change whose answer was lost: all of it together within one
// bound, counted from the command's first batch over the time spent
// waiting on the database, never the operator's own time at a question.
// Within the bound a failover is not the operator's business beyond these
// lines; past it the command ends with its ERROR line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace database {

// The bound unless the console is given another (--timeout). A failover
// manager at its default settings gives the standby the primary's place
// about 50 s after the primary's machine was lost; the console notices a
// lost connection up to 10 s late (its keepalives and tcp_user_timeout),
// and a connection try to the lost machine that is under way when the new
// primary comes up runs on for up to 10 s more (connect_timeout): 70 s.
// 90 s leaves 20 s for a slower promotion and for the settling of the
// change that was in flight.
// A bound of more than 10 s also lets an office that waits behind the row
// lock of a console that the network cut off get the row, once the server
// has ended that console's session (kSessionBounds, about 10 s), rather
// than cancel its own change; a shorter one, which the option allows,
// gives that up.
inline constexpr std::chrono::seconds kDefaultWaitBound{90};
// The least and the most that the option takes are the command line's
// (kShortestWaitBound, kLongestWaitBound in command_line.h).

// What a command waits for, as the waiting line says it.
enum class Awaited { answer, connection, settlement };

// An answer or a connection that has not come within this time is a wait
// that the operator is told of; a quicker one is not.
inline constexpr std::chrono::seconds kUntoldWait{2};

class CommandWait {
 public:
  using Clock = std::chrono::steady_clock;

  // Counting from now.
  explicit CommandWait(std::chrono::seconds bound) : countingSince_(Clock::now()), bound_(bound) {}
  CommandWait(const CommandWait&) = delete;
  CommandWait& operator=(const CommandWait&) = delete;

  std::chrono::seconds bound() const { return bound_; }
  // Where the bound ends if the command waits on from now on; only
  // meaningful while it is counted.
  Clock::time_point end() const { return countingSince_ + (bound_ - spentBefore_); }
  bool over() const { return Clock::now() >= end(); }
  // The time from pause to resume is not the database's: the command
  // waits for its operator then. Each is called only while the other was
  // last.
  void pause();
  void resume();
  // Sleeps before try number `again` (1 for the first try after the
  // first) of the same thing, for a pause that grows with each try, never
  // past the bound; false, without sleeping, where no time is left for
  // the pause and a try after it.
  bool pauseBeforeTry(int again);

  // Tells the operator on standard error what the command waits for and
  // for how long so far: at once when it waits for something new, then
  // every few seconds while it calls again. Never on standard output,
  // which holds the dialogue alone. Called from one thread at a time, or
  // from ToldInBackground's thread and the command's.
  void tell(Awaited awaited);
  // How long until tell would print its next line for the same wait.
  Clock::duration untilNextLine();

 private:
  std::mutex mutex_;
  Clock::time_point countingSince_;
  Clock::duration spentBefore_{};  // waiting, before countingSince_
  std::chrono::seconds bound_;
  bool telling_ = false;
  Awaited told_ = Awaited::answer;
  Clock::time_point nextLine_;
};

// Counts the time of a scope against the command's bound: the command
// waits on the database while it lasts.
class CountedWait {
 public:
  explicit CountedWait(CommandWait& wait) : wait_(wait) { wait_.resume(); }
  ~CountedWait() { wait_.pause(); }
  CountedWait(const CountedWait&) = delete;
  CountedWait& operator=(const CountedWait&) = delete;

 private:
  CommandWait& wait_;
};

// Tells of the wait from a thread of its own, kUntoldWait after it was
// made and then every few seconds, while the command is held in calls
// that block (connection tries). Where no thread can be made, the
// command goes on untold.
class ToldInBackground {
 public:
  ToldInBackground(CommandWait& wait, Awaited awaited);
  ~ToldInBackground();
  ToldInBackground(const ToldInBackground&) = delete;
  ToldInBackground& operator=(const ToldInBackground&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;  // none where it could not be made
};

}  // namespace database
