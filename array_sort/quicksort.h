// The quicksort of array_sort on any block: the middle element of each
// range is the pivot, elements below it are moved to its left one by one in
// index order, equal ones stay on its right. Every exchange goes through
// swap (array_swap.h).
#pragma once

#include <functional>

namespace array_sort {

// Told of each partition step: the range, both ends included, and the
// pivot's final index, while the range still holds the arrangement that the
// step left. Called on the thread that made the step.
using PartitionObserver = std::function<void(const int* block, int left, int right, int split)>;

// One partition step of the range (left < right): the middle element is
// exchanged to the left end, the elements below it are exchanged one at a
// time, in index order, to the positions after it, and the pivot is
// exchanged into its final place, whose index is returned.
int partitionRange(int* block, int left, int right);

// Sorts block[left .. right] in place on the calling thread.
void quicksortRange(int* block, int left, int right, const PartitionObserver* observer = nullptr);

// The same sort, the same exchanges in each range, with up to `threads`
// threads (the caller included): after a range's partition, its two parts
// touch disjoint elements and are sorted independently.
void quicksortRangeInParallel(int* block, int left, int right, int threads,
                              const PartitionObserver* observer = nullptr);

// Ranges shorter than this are sorted whole by the thread that has them.
inline constexpr int kParallelSortCutoff = 1 << 14;

// Whether no element of the block is greater than the one after it: the
// order that the sort leaves. Inline, so that Array::sorted has it inlined
// as it had when the two shared a file: whole runs measured a little slower
// with a call.
inline bool isAscending(const int* block, int length) {
  for (int i = 1; i < length; ++i) {
    if (block[i - 1] > block[i]) return false;
  }
  return true;
}

}  // namespace array_sort
