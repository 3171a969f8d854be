// The sort on the calling thread: the partition step, the same exchanges in
// the same order whichever scan makes them, and the quicksort.
#include "quicksort.h"

#include <cstdint>

#include "array_swap.h"

namespace array_sort {

namespace {

// Elements compared at a time before their exchanges are made.
constexpr int kScanBlock = 256;
// Ranges shorter than this are partitioned one element at a time: there the
// set-up of the blocks costs more than the few mispredicted branches.
constexpr int kShortRange = 64;

// Partitions block[left + 1 .. right] around the pivot at block[left] and
// gives the split index: the last position of an element below the pivot.
// One element at a time: if it is below the pivot, the split index moves up
// by one and the element is exchanged with the one there.
int partitionShortRange(int* block, int left, int right) {
  const int pivot = block[left];
  int split = left;
  for (int i = left + 1; i <= right; ++i) {
    if (block[i] < pivot) swap(block, ++split, i);
  }
  return split;
}

// The same partition, making exactly the same exchanges in the same order.
// The exchange for index i only touches the split position and i, both at
// or below i, so the elements after i still hold their values from the
// start of the scan: a whole run of them can be compared first, recording
// without a branch the indices of those below the pivot, and then be
// exchanged in order. On random data the comparison would otherwise be a
// branch mispredicted half the time.
int partitionLongRange(int* block, int left, int right) {
  const int pivot = block[left];
  int split = left;
  int below[kScanBlock];
  for (int start = left + 1; start <= right;) {
    const int stop = right - start < kScanBlock ? right : start + kScanBlock - 1;
    int count = 0;
    for (int i = start; i <= stop; ++i) {
      below[count] = i;
      count += block[i] < pivot;
    }
    for (int k = 0; k < count; ++k) swap(block, ++split, below[k]);
    if (stop == right) break;
    start = stop + 1;
  }
  return split;
}

}  // namespace

int partitionRange(int* block, int left, int right) {
  const int middle = int((std::int64_t{left} + right) / 2);
  swap(block, middle, left);
  const int split = right - left < kShortRange ? partitionShortRange(block, left, right)
                                               : partitionLongRange(block, left, right);
  swap(block, left, split);
  return split;
}

// The right part is sorted by the loop rather than a second recursion, so a
// long run of equal values, which only ever shrinks the right part by one,
// needs no stack depth of its own.
void quicksortRange(int* block, int left, int right, const PartitionObserver* observer) {
  while (left < right) {
    const int split = partitionRange(block, left, right);
    if (observer != nullptr) (*observer)(block, left, right, split);
    quicksortRange(block, left, split - 1, observer);
    left = split + 1;
  }
}

}  // namespace array_sort
