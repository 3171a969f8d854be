// quicksortRangeInParallel: ranges above the cut-off are partitioned by
// whichever thread takes them, the left part is queued for any thread and
// the right part kept; ranges below it are sorted whole where they are.
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "quicksort.h"
#include "thread_team.h"

namespace {

struct Range {
  int left;
  int right;
};

class ParallelQuicksort {
 public:
  ParallelQuicksort(int* block, const PartitionObserver* observer)
      : block_(block), observer_(observer) {}

  void sort(Range whole, int helpers) {
    if (!queue(whole)) {
      quicksortRange(block_, whole.left, whole.right, observer_);
      return;
    }
    ThreadTeam team(helpers, [this] { sortQueuedRanges(); });
    sortQueuedRanges();
  }

 private:
  // Until every range is sorted: takes a queued range and sorts it.
  void sortQueuedRanges() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty() || unfinished_ == 0; });
      if (queue_.empty()) return;
      const Range range = queue_.back();
      queue_.pop_back();
      lock.unlock();
      sortRange(range);
      lock.lock();
      if (--unfinished_ == 0) changed_.notify_all();
    }
  }

  void sortRange(Range range) {
    while (range.right - range.left >= kParallelSortCutoff) {
      const int split = partitionRange(block_, range.left, range.right);
      if (observer_ != nullptr) (*observer_)(block_, range.left, range.right, split);
      if (!queue({range.left, split - 1})) quicksortRange(block_, range.left, split - 1, observer_);
      range.left = split + 1;
    }
    quicksortRange(block_, range.left, range.right, observer_);
  }

  // False when there is no memory to queue it: the caller sorts it itself.
  bool queue(Range range) {
    {
      const std::lock_guard lock(mutex_);
      try {
        queue_.push_back(range);
      } catch (const std::bad_alloc&) {
        return false;
      }
      ++unfinished_;
    }
    changed_.notify_one();
    return true;
  }

  int* const block_;
  const PartitionObserver* const observer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Range> queue_;  // guarded by mutex_
  int unfinished_ = 0;        // ranges queued or being sorted; guarded by mutex_
};

}  // namespace

void quicksortRangeInParallel(int* block, int left, int right, int threads,
                              const PartitionObserver* observer) {
  if (threads <= 1 || right - left < kParallelSortCutoff) {
    quicksortRange(block, left, right, observer);
    return;
  }
  ParallelQuicksort(block, observer).sort({left, right}, threads - 1);
}
