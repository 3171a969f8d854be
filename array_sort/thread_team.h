// Helper threads for one parallel step of array_sort: each runs the same
// function beside the calling thread and is joined when the team ends. Each
// starts on a CPU of the process's affinity other than the caller's (as
// long as there are such CPUs), and may be moved from there. A thread that
// cannot be created is done without: the step must be able to finish on
// the calling thread alone.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace array_sort {

class ThreadTeam {
 public:
  // Starts up to `helpers` threads, each running `work`; stops at the first
  // that the system refuses.
  ThreadTeam(int helpers, const std::function<void()>& work);
  // Joins every helper.
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int helperCount() const { return int(helpers_.size()); }

 private:
  std::vector<std::thread> helpers_;
};

// The number of CPUs this process may run on (its affinity mask), at least 1.
int usableCpuCount();

// Counts below this are filled, listed and sorted on the calling thread
// alone: a thread would cost more than it saves.
inline constexpr int kSingleThreadedBelow = 1 << 15;

// The threads worth using for `count` elements: one below the cut-off,
// otherwise one for each CPU the process may run on.
inline int threadsFor(int count) { return count < kSingleThreadedBelow ? 1 : usableCpuCount(); }

}  // namespace array_sort
