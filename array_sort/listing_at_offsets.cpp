#include "listing_at_offsets.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "listing_format.h"
#include "listing_pages.h"
#include "placed_listing.h"
#include "thread_team.h"

namespace {

// Every thread, the caller included, measures pages until none is left,
// waits until all are measured and placed, then formats and writes pages
// until none is left.
class ListingAtOffsets {
 public:
  ListingAtOffsets(int descriptor, const int* block, int length, int threads)
      : block_(block),
        length_(length),
        listing_(descriptor, block, length),
        buffers_(pageBuffers(std::min(threads, listing_.pages()))) {}

  bool haveBuffers() const { return !buffers_.empty(); }

  // Writes the listing from `start` on; gives 0 or the errno of the first
  // write that failed.
  int write(off_t start) {
    start_ = start;
    {
      const ThreadTeam team(int(buffers_.size()) - 1, [this] { measureThenWritePages(); });
      measureThenWritePages();
    }
    return listing_.error();
  }

  off_t end() const { return listing_.end(); }

 private:
  void measureThenWritePages() {
    const int pages = listing_.pages();
    for (int page = nextToMeasure_.fetch_add(1, std::memory_order_relaxed); page < pages;
         page = nextToMeasure_.fetch_add(1, std::memory_order_relaxed)) {
      const PageLines lines = linesOfPage(page, length_);
      listing_.setPageBytes(page, listingBytes(block_ + lines.first, lines.first, lines.count));
      // The thread that measured the last page places them all.
      if (measured_.fetch_add(1, std::memory_order_acq_rel) + 1 == pages) {
        listing_.place(start_);
        placed_.store(true, std::memory_order_release);
        placed_.notify_all();
      }
    }
    placed_.wait(false, std::memory_order_acquire);
    char* const buffer =
        buffers_[std::size_t(nextBuffer_.fetch_add(1, std::memory_order_relaxed))].get();
    for (int page = nextToWrite_.fetch_add(1, std::memory_order_relaxed);
         page < pages && listing_.error() == 0;
         page = nextToWrite_.fetch_add(1, std::memory_order_relaxed)) {
      listing_.writePage(page, buffer);
    }
  }

  const int* const block_;
  const int length_;
  PlacedListing listing_;
  std::vector<std::unique_ptr<char[]>> buffers_;  // one for each thread
  off_t start_ = 0;
  std::atomic<int> nextToMeasure_{0};
  std::atomic<int> measured_{0};
  std::atomic<bool> placed_{false};
  std::atomic<int> nextBuffer_{0};
  std::atomic<int> nextToWrite_{0};
};

}  // namespace

bool writeListingAtOffsets(ConsoleOutput& out, const int* block, int length, int threads) {
  if (!writesGoToTheOffset(out.descriptor())) return false;
  ListingAtOffsets listing(out.descriptor(), block, length, threads);
  if (!listing.haveBuffers()) return false;
  // What the output holds goes before the listing.
  out.flush();
  if (!out.good()) return true;
  const off_t start = ::lseek(out.descriptor(), 0, SEEK_CUR);
  if (start < 0) {
    out.fail(errno);
    return true;
  }
  if (const int error = listing.write(start); error != 0) {
    out.fail(error);
    return true;
  }
  if (::lseek(out.descriptor(), listing.end(), SEEK_SET) < 0) out.fail(errno);
  return true;
}
