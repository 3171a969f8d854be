// Writes that hand the kernel every byte or say why not: a write that the
// kernel interrupted before it moved anything is started again, one that
// moved part of its bytes is continued after them, and one that moved
// nothing without giving a reason counts as failed with EIO (tried again,
// it would repeat forever). Both programs write their standard output and
// their files through these.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace checked_write {

// What a checked write did: how many bytes it moved, and 0 or the errno of
// the failure that stopped it.
struct WriteOutcome {
  std::size_t written;
  int error;
};

// All `size` bytes at the descriptor's offset.
WriteOutcome writeWhole(int descriptor, const void* bytes, std::size_t size);

// All `size` bytes at `offset` of a file; the descriptor's offset stays.
WriteOutcome writeWholeAt(int descriptor, const void* bytes, std::size_t size, off_t offset);

// The parts one after the other at the descriptor's offset, with as few
// calls as the kernel allows. `parts` is used up as it goes: its entries
// are moved past what was written.
WriteOutcome writeWholeParts(int descriptor, iovec* parts, int count);

// The line that says standard output is lost, "ERROR: Standard output could
// not be written: " and the reason for `error`, on standard error: the only
// place left to say it. Through the C library's stream, which keeps it apart
// from the program's own counted writes; if it fails too, the exit status
// that follows still tells.
void reportLostStandardOutput(int error);

}  // namespace checked_write
