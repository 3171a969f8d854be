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
#include <string_view>

#include "console_output.h"
#include "listing_writer.h"
#include "quicksort.h"
#include "rand_fill.h"
#include "thread_team.h"

using array_sort::ConsoleOutput;
using array_sort::endIfOutputLost;
using array_sort::endWithError;
using array_sort::standardOutput;
using array_sort::threadsFor;

namespace {

// The two empty lines before and after a listing's lines.
constexpr std::string_view kListingMargin = "\n\n";

}  // namespace

Array::Array() {
  // The length has to be set first, because setArray sizes the block from arrayLength.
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
    endIfOutputLost();
    // Skipping white space and then peeking tells ended input from a bad answer. Without this
    // check the loop would prompt forever once input ends, since every later read fails too.
    std::cin >> std::ws;
    if (std::cin.peek() == std::char_traits<char>::eof()) {
      endWithError("ERROR: The input ended before the number of the elements was given");
    }
    int count = 0;
    // "abc" and 3000000000 fail the extraction, while -5 is read but fails the range test. In each
    // case arrayLength keeps its old value.
    if (std::cin >> count && count >= 0) {
      arrayLength = count;
      return arrayLength;
    }
    out.write("ERROR: This was an invalid answer\n");
    // The error state is cleared first, because ignore discards nothing from a failed stream and
    // the same bad text would be read again.
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
}

int Array::getArrayLength() const { return arrayLength; }

void Array::setArray() {
  // The nothrow form reports failure as null, which the test below relies on. A length of 0 still
  // gives a non-null pointer.
  elements = new (std::nothrow) int[std::size_t(arrayLength)];
  if (elements == nullptr) {
    endWithError("ERROR: There is not enough memory for " + std::to_string(arrayLength) +
                 " elements");
  }
  array_sort::fillWithRand(elements, arrayLength, unsigned(std::time(nullptr)), threadsFor(arrayLength));
}

// Nothing is read while a listing is written, so it is flushed once, at its
// end, rather than line by line.
void Array::printArray() const {
  ConsoleOutput& out = standardOutput();
  out.write(kListingMargin);
  array_sort::writeListingLines(out, elements, arrayLength, threadsFor(arrayLength));
  out.write(kListingMargin);
  out.flush();
}

int Array::sorted() {
  ConsoleOutput& out = standardOutput();
  if (array_sort::isAscending(elements, arrayLength)) {
    out.write("The array is already sorted\n");
    out.flush();
    return 1;
  }
  out.write("The new sorted array is the following:\n");
  out.flush();
  // A failed write shows only after the flush, so checking here ends the run before the sort
  // begins.
  endIfOutputLost();
  quicksort(0, getArrayLength() - 1);
  printArray();
  return 0;
}

void Array::quicksort(int left, int right) {
  // Both ends count, so 0 to 9 asks threadsFor about 10 elements.
  array_sort::quicksortRangeInParallel(elements, left, right, threadsFor(right - left + 1));
}
