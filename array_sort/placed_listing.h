// A listing whose pages have their places in a regular file before any is
// written: each page is formatted into a buffer of the thread that has it
// and written at its offset (pwrite), by any thread, in any order.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

// Whether the descriptor is a regular file whose writes go where its
// offset says (not one opened for appending, where every write goes to
// the end).
bool writesGoToTheOffset(int descriptor);

// Up to `wanted` buffers of a page each, as many as memory gives.
std::vector<std::unique_ptr<char[]>> pageBuffers(int wanted);

class PlacedListing {
 public:
  PlacedListing(int descriptor, const int* block, int length);
  PlacedListing(const PlacedListing&) = delete;
  PlacedListing& operator=(const PlacedListing&) = delete;

  int pages() const { return pages_; }
  // Before place(): page `page` takes `bytes`.
  void setPageBytes(int page, std::size_t bytes) { offsets_[std::size_t(page) + 1] = off_t(bytes); }
  // Places the pages one after the other from `start` on.
  void place(off_t start);
  // Where the listing ends, once placed.
  off_t end() const { return offsets_.back(); }

  // Formats the page into `buffer` (a page buffer) and writes it at its
  // place, continuing after short writes; does nothing once a write of
  // the listing has failed.
  void writePage(int page, char* buffer);
  // 0, or the errno of the first write that failed.
  int error() const { return error_.load(std::memory_order_relaxed); }

 private:
  const int descriptor_;
  const int* const block_;
  const int length_;
  const int pages_;
  // offsets_[p] is where page p starts, offsets_[pages_] where the listing
  // ends; until they are placed, offsets_[p + 1] holds page p's bytes.
  std::vector<off_t> offsets_;
  std::atomic<int> error_{0};
};
