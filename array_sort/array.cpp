// The array's dialogue, fill and listing, and its sort.
#include "array.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <new>
#include <string>

#include "console_output.h"

Array::Array() {
  setArrayLength();
  setArray();
}

Array::~Array() {
  arrayLength = 0;
  delete[] elements;
}

int Array::setArrayLength() {
  ConsoleOutput& out = standardOutput();
  for (;;) {
    out.write("Please type the number of the elements that you\nwant to have the ");
    out.write("array");
    out.write("\n");
    out.flush();
    std::cin >> std::ws;
    if (std::cin.peek() == std::char_traits<char>::eof()) {
      endWithError("ERROR: The input ended before the number of the elements was given");
    }
    int count = 0;
    if (std::cin >> count && count >= 0) {
      arrayLength = count;
      return arrayLength;
    }
    out.write("ERROR: This was an invalid answer\n");
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
}

int Array::getArrayLength() const { return arrayLength; }

void Array::setArray() {
  elements = new (std::nothrow) int[std::size_t(arrayLength)];
  if (elements == nullptr) {
    endWithError("ERROR: There is not enough memory for " + std::to_string(arrayLength) +
                 " elements");
  }
  std::srand(unsigned(std::time(nullptr)));
  for (int i = 0; i < arrayLength; ++i) elements[i] = std::rand();
}

// Nothing is read while a listing is written, so it is flushed once, at its
// end, rather than line by line.
void Array::printArray() const {
  ConsoleOutput& out = standardOutput();
  out.write("\n\n");
  for (int i = 0; i < arrayLength; ++i) out.writeListingLine(i, elements[i]);
  out.write("\n\n");
  out.flush();
}

int Array::sorted() {
  ConsoleOutput& out = standardOutput();
  if (isAscending(elements, arrayLength)) {
    out.write("The array is already sorted\n");
    out.flush();
    return 1;
  }
  out.write("The new sorted array is the following:\n");
  out.flush();
  quicksort(0, getArrayLength() - 1);
  printArray();
  return 0;
}

void Array::quicksort(int left, int right) { quicksortRange(elements, left, right); }

void swap(int* block, int first, int second) {
  const int saved = block[first];
  block[first] = block[second];
  block[second] = saved;
}

bool isAscending(const int* block, int length) {
  for (int i = 1; i < length; ++i) {
    if (block[i - 1] > block[i]) return false;
  }
  return true;
}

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

int partitionAroundLeft(int* block, int left, int right) {
  return right - left < kShortRange ? partitionShortRange(block, left, right)
                                    : partitionLongRange(block, left, right);
}

}  // namespace

// The right part is sorted by the loop rather than a second recursion, so a
// long run of equal values, which only ever shrinks the right part by one,
// needs no stack depth of its own.
void quicksortRange(int* block, int left, int right) {
  while (left < right) {
    const int middle = int((std::int64_t{left} + right) / 2);
    swap(block, middle, left);
    const int split = partitionAroundLeft(block, left, right);
    swap(block, left, split);
    quicksortRange(block, left, split - 1);
    left = split + 1;
  }
}
