// array_sort: fills an array of the operator's chosen length with rand()
// values, prints it, sorts it if it is not yet in order, and waits for a
// number before it ends.
#include <iostream>

#include "array.h"
#include "console_output.h"

int main() {
  ConsoleOutput& out = standardOutput();
  {
    Array array;
    array.printArray();
    array.sorted();
    out.write("Please insert any number to finish:\n");
    out.flush();
    // Only waits: whatever comes, a number, anything else or the end of
    // input, ends the run.
    int finish = 0;
    std::cin >> finish;
  }
  // Standard output is the program's only result; losing it is a failure.
  return out.good() ? 0 : 1;
}
