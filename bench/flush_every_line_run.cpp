// The job of array_sort written the plain way: std::endl after every line
// and the one-branch quicksort. What a run costs without the fast paths.
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "textbook_quicksort.h"

namespace {

void printListing(const int* block, int length) {
  std::cout << std::endl << std::endl;
  for (int i = 0; i < length; ++i) std::cout << i << "::\t" << block[i] << std::endl;
  std::cout << std::endl << std::endl;
}

}  // namespace

int main() {
  std::cout << "Please type the number of the elements that you\nwant to have the "
            << "array" << std::endl;
  int length = 0;
  if (!(std::cin >> length) || length < 0) return 1;
  int* block = new int[std::size_t(length)];
  std::srand(unsigned(std::time(nullptr)));
  for (int i = 0; i < length; ++i) block[i] = std::rand();
  printListing(block, length);
  bool ascending = true;
  for (int i = 1; i < length && ascending; ++i) ascending = block[i - 1] <= block[i];
  if (ascending) {
    std::cout << "The array is already sorted" << std::endl;
  } else {
    std::cout << "The new sorted array is the following:" << std::endl;
    textbookQuicksort(block, 0, length - 1);
    printListing(block, length);
  }
  std::cout << "Please insert any number to finish:" << std::endl;
  int finish = 0;
  std::cin >> finish;
  delete[] block;
  return 0;
}
