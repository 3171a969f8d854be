// The listing of a block that is being sorted, written into a regular file
// while the sort goes on. Its pages are placed before the sort starts: in
// ascending order the length of every line follows from how many values
// print with each length. The sort tells which elements have reached their
// final places; a page is written as soon as all of its lines are final,
// by one sorting thread at a time (the kernel takes the writes into one
// file one at a time anyway), and what is left when the sort ends is
// written by every thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "console_output.h"
#include "placed_listing.h"
#include "quicksort.h"

class ListingDuringSort {
 public:
  // The listing of the block once sorted, placed `skip` bytes after the
  // output's offset (the output flushed first). Null where it cannot be
  // written so: the output is not a regular file that writes go to at
  // their offsets, there are fewer than two threads, or no buffers.
  static std::unique_ptr<ListingDuringSort> begin(ConsoleOutput& out, const int* block, int length,
                                                  int threads, std::size_t skip);

  ListingDuringSort(const ListingDuringSort&) = delete;
  ListingDuringSort& operator=(const ListingDuringSort&) = delete;

  // For the sort: told, on any thread, of elements that hold their final
  // values.
  const FinalPlacesObserver& observer() const { return observer_; }

  // After the sort: writes the pages not yet written, then moves the file
  // offset past the listing. A failed write is noted in `out`.
  void finish(ConsoleOutput& out);

 private:
  ListingDuringSort(int descriptor, const int* block, int length, int threads);

  void placeSortedPages(off_t start, int threads);
  void reachedFinalPlaces(int left, int right);
  // Writes up to a few of the final pages, unless another thread is.
  void writeSomeFinalPages();
  bool takeFinalPage(int& page);

  const int* const block_;
  const int length_;
  PlacedListing listing_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  // The lines of each page not yet final.
  std::vector<std::atomic<int>> unfinishedLines_;
  std::mutex finalMutex_;
  std::vector<int> finalPages_;       // final, not yet written; guarded by finalMutex_
  std::atomic<bool> writing_{false};  // a thread writes with buffers_[0]
  const FinalPlacesObserver observer_;
};
