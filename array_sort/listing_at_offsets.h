// The numbered listing of a block written straight into a regular file by
// every thread at once. The length of every page follows from the digit
// counts of its lines, so each page's place in the file is known before
// any is formatted: the threads format pages into buffers of their own and
// write each at its offset (pwrite), with no single writer between them.
// Then the file offset is moved past the listing, so that what is written
// after it, by this program or by whoever shares the file, follows it.
#pragma once

#include "console_output.h"

// Writes the listing as writeListingLines does, when the output is a
// regular file that is not opened for appending (where every write goes to
// the end, whatever its offset); a short write is continued, a failed one
// is noted in `out` and ends the listing. False, having written nothing,
// for any other output (a pipe, a terminal, an appending file) or when not
// one page's buffer can be had.
bool writeListingAtOffsets(ConsoleOutput& out, const int* block, int length, int threads);
