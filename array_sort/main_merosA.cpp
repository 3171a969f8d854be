// array_sort: fills an array of the operator's chosen length with rand()
// values, prints it, sorts it if it is not yet in order, and waits for a
// number before it ends.
#include <iostream>

#include "array.h"
#include "console_output.h"

int main() {
  array_sort::ConsoleOutput& out = array_sort::standardOutput();
  {
    Array array;
    array.printArray();
    array_sort::endIfOutputLost();
    array.sorted();
    array_sort::endIfOutputLost();
    out.write("Please insert any number to finish:\n");
    out.flush();
    array_sort::endIfOutputLost();
    // Only waits: whatever comes, a number, anything else or the end of
    // input, ends the run.
    int finish = 0;
    std::cin >> finish;
  }
  return 0;
}
