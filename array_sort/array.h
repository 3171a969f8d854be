// The array of array_sort: a heap block of rand() values whose length the
// operator chooses, its numbered listing, the test of its order and the
// quicksort that puts it in order.
#pragma once

// The free function swap(block, first, second) that the sort exchanges
// elements with.
#include "array_swap.h"

class Array {
 public:
  // Asks for the count, then allocates and fills the block.
  Array();
  ~Array();
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  // Asks until the answer is a count from 0 up; ends the run when input ends.
  int setArrayLength();
  int getArrayLength() const;
  // Allocates the block (ending the run when there is no memory for it),
  // seeds the generator with the time and fills the block with rand().
  void setArray();
  // "index::\tvalue" for every element, between two pairs of empty lines.
  void printArray() const;
  // 1 when the block was already in ascending order; otherwise sorts and
  // prints it and gives 0.
  int sorted();
  // Sorts the elements from left to right, both included, in place.
  void quicksort(int left, int right);

 private:
  int* elements = nullptr;
  int arrayLength = 0;
};
