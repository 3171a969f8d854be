// quicksortRangeInParallel: ranges above the cut-off are partitioned by
// whichever thread takes them, the left part is queued for any thread (when
// it is above the cut-off too) and the right part kept; ranges below it are
// sorted whole where they are.
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "quicksort.h"
#include "thread_team.h"

namespace array_sort {

namespace {

struct Range {
  int left;
  int right;
};

class ParallelQuicksort {
 public:
  ParallelQuicksort(int* block, const PartitionObserver* observer)
      : block_(block), observer_(observer) {}

  // False, having touched nothing, when there is no memory for the queue.
  bool sort(Range whole, int helpers) {
    // Queued ranges are disjoint and longer than the cut-off, so this many
    // places are enough: the queue never grows while threads use it.
    try {
      queue_.reserve(std::size_t(whole.right - whole.left + 1) / kParallelSortCutoff + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    queue(whole);
    ThreadTeam team(helpers, [this] { sortQueuedRanges(); });
    sortQueuedRanges();
    return true;
  }

 private:
  static bool worthATask(Range range) { return range.right - range.left >= kParallelSortCutoff; }

  // Until every range is sorted: takes a queued range and sorts it.
  void sortQueuedRanges() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty() || unfinished_ == 0; });
      if (queue_.empty()) return;
      const Range range = takeLongest();
      lock.unlock();
      sortRange(range);
      lock.lock();
      if (--unfinished_ == 0) changed_.notify_all();
    }
  }

  // The longest range is started first, so that no long one is left for
  // the end while the other threads have run out of work.
  Range takeLongest() {
    auto longest = queue_.begin();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->right - it->left > longest->right - longest->left) longest = it;
    }
    const Range range = *longest;
    *longest = queue_.back();
    queue_.pop_back();
    return range;
  }

  void sortRange(Range range) {
    while (worthATask(range)) {
      const int split = partitionRange(block_, range.left, range.right);
      if (observer_ != nullptr) (*observer_)(block_, range.left, range.right, split);
      const Range leftPart{range.left, split - 1};
      if (worthATask(leftPart)) {
        queue(leftPart);
      } else {
        quicksortRange(block_, leftPart.left, leftPart.right, observer_);
      }
      range.left = split + 1;
    }
    quicksortRange(block_, range.left, range.right, observer_);
  }

  void queue(Range range) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(range);
      ++unfinished_;
    }
    changed_.notify_one();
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
  if (threads > 1 && right - left >= kParallelSortCutoff &&
      ParallelQuicksort(block, observer).sort({left, right}, threads - 1)) {
    return;
  }
  quicksortRange(block, left, right, observer);
}

}  // namespace array_sort
