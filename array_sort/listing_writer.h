// The numbered listing of a block, written by several threads: the block is
// cut into pages of consecutive indices, helper threads format pages into a
// bounded window of buffers, and the calling thread hands finished pages to
// the kernel in index order, formatting pages itself while the next one to
// write is not ready. With one thread it formats and writes page by page.
#pragma once

#include "console_output.h"
#include "listing_pages.h"

namespace array_sort {

// Writes "index::\tvalue\n" for every element of the block through `out`, in
// index order, with up to `threads` threads (the caller included). Stops
// early when a write fails: `out.good()` then tells.
void writeListingLines(ConsoleOutput& out, const int* block, int length, int threads);

}  // namespace array_sort
