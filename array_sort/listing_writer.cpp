// The listing written page by page: helper threads format pages into a
// window of buffers, the calling thread writes them in index order.
#include "listing_writer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "listing_format.h"
#include "thread_team.h"

namespace array_sort {

namespace {

// Pages written with one call, at most.
constexpr int kPagesPerWrite = 16;

// A window slot: the buffer of one page and the number of the page whose
// text it holds complete (-1 before the first).
struct PageSlot {
  std::unique_ptr<char[]> text{new (std::nothrow) char[kListingPageCapacity]};
  std::size_t length = 0;
  std::atomic<int> readyPage{-1};
};

// The window's slots, as many as wanted; none when not even their list fits
// in memory, so that the listing goes on without them.
std::vector<PageSlot> slotsFor(int wanted) {
  try {
    return std::vector<PageSlot>(std::size_t(wanted));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

class PagedListing {
 public:
  PagedListing(ConsoleOutput& out, const int* block, int length, int threads)
      : out_(out),
        block_(block),
        length_(length),
        pages_(listingPageCount(length)),
        slots_(slotsFor(std::min(threads <= 1 ? 1 : std::min(2 * threads + 2, 32), pages_))) {
    // The window shrinks to the buffers that memory allows.
    while (slotCount_ < int(slots_.size()) && slots_[std::size_t(slotCount_)].text != nullptr) {
      ++slotCount_;
    }
  }

  // False when not even one page's buffer could be had.
  bool haveBuffers() const { return slotCount_ > 0; }

  void write(int helpers) {
    ThreadTeam team(std::min(helpers, pages_ - 1), [this] { formatClaimedPages(); });
    writeInOrder();
    // Helpers still waiting for a slot wake up and find nothing to do: the
    // count of written pages jumps past every page.
    stopped_.store(true, std::memory_order_release);
    written_.store(pages_, std::memory_order_release);
    written_.notify_all();
  }

 private:
  PageSlot& slotOf(int page) { return slots_[std::size_t(page % slotCount_)]; }

  // The slot check: a page may be formatted into its slot once the page
  // that held the slot before it has been written out, that is once fewer
  // than a window of pages lies between it and the next one to write.
  bool slotFreeFor(int page, int written) const { return page < written + slotCount_; }

  void format(int page) {
    PageSlot& slot = slotOf(page);
    const PageLines lines = linesOfPage(page, length_);
    char* const text = slot.text.get();
    slot.length = std::size_t(
        formatListingLines(block_ + lines.first, lines.first, lines.count, text) - text);
    slot.readyPage.store(page, std::memory_order_release);
    slot.readyPage.notify_all();
  }

  // A helper: takes the next page nobody has, waits until its slot has been
  // written out, formats it.
  void formatClaimedPages() {
    for (;;) {
      const int page = nextToClaim_.fetch_add(1, std::memory_order_relaxed);
      if (page >= pages_) return;
      for (int written = written_.load(std::memory_order_acquire); !slotFreeFor(page, written);
           written = written_.load(std::memory_order_acquire)) {
        if (stopped_.load(std::memory_order_acquire)) return;
        written_.wait(written, std::memory_order_acquire);
      }
      if (stopped_.load(std::memory_order_acquire)) return;
      format(page);
    }
  }

  // The calling thread: writes the pages in order, as many ready ones at a
  // time as there are; formats the next one itself when it is unclaimed.
  void writeInOrder() {
    iovec parts[kPagesPerWrite];
    for (int next = 0; next < pages_ && out_.good();) {
      PageSlot& slot = slotOf(next);
      const int seen = slot.readyPage.load(std::memory_order_acquire);
      if (seen != next) {
        // Rather than wait, format the next page nobody has taken, if its
        // slot is free (every page before `next` has been written).
        int unclaimed = nextToClaim_.load(std::memory_order_relaxed);
        const bool claimable = unclaimed < pages_ && slotFreeFor(unclaimed, next);
        if (claimable && nextToClaim_.compare_exchange_strong(unclaimed, unclaimed + 1,
                                                              std::memory_order_relaxed)) {
          format(unclaimed);
        } else if (!claimable) {
          slot.readyPage.wait(seen, std::memory_order_acquire);
        }
        continue;
      }
      int count = 0;
      while (count < kPagesPerWrite && next + count < pages_) {
        PageSlot& ready = slotOf(next + count);
        if (ready.readyPage.load(std::memory_order_acquire) != next + count) break;
        parts[count] = {ready.text.get(), ready.length};
        ++count;
        if (count == slotCount_) break;
      }
      out_.writeParts(parts, count);
      if (!out_.good()) return;
      next += count;
      written_.store(next, std::memory_order_release);
      written_.notify_all();
    }
  }

  ConsoleOutput& out_;
  const int* const block_;
  const int length_;
  const int pages_;
  std::vector<PageSlot> slots_;
  int slotCount_ = 0;  // the slots that have a buffer: the window
  std::atomic<int> nextToClaim_{0};
  std::atomic<int> written_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace

void writeListingLines(ConsoleOutput& out, const int* block, int length, int threads) {
  if (length == 0) return;
  PagedListing listing(out, block, length, threads);
  if (listing.haveBuffers()) {
    listing.write(threads - 1);
    return;
  }
  // Without memory for a page: a few lines at a time from the stack.
  constexpr int kLines = 64;
  char text[kLines * kLongestListingLine + kListingSlack];
  for (int first = 0, count = 0; first < length && out.good(); first += count) {
    count = std::min(kLines, length - first);
    out.write({text, std::size_t(formatListingLines(block + first, first, count, text) - text)});
  }
}

}  // namespace array_sort
