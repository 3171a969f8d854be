#include "listing_during_sort.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "listing_format.h"
#include "listing_pages.h"
#include "thread_team.h"

namespace {

// Pages a sorting thread writes before it goes back to sorting: its own
// range waits meanwhile, and no other thread can take it over.
constexpr int kPagesPerTurn = 4;

// Elements counted by one thread at a time.
constexpr int kCountedPart = 1 << 18;

// The value lengths of the whole block, counted by every thread.
ValueLengths lengthsOf(const int* block, int length, int threads) {
  const int parts = length / kCountedPart + (length % kCountedPart != 0);
  std::vector<ValueLengths> counted(static_cast<std::size_t>(parts));
  std::atomic<int> nextPart{0};
  const auto count = [&] {
    for (int part = nextPart.fetch_add(1, std::memory_order_relaxed); part < parts;
         part = nextPart.fetch_add(1, std::memory_order_relaxed)) {
      const int first = part * kCountedPart;
      countValueLengths(block + first, std::min(kCountedPart, length - first),
                        counted[std::size_t(part)]);
    }
  };
  {
    const ThreadTeam team(std::min(threads, parts) - 1, count);
    count();
  }
  ValueLengths total;
  for (const ValueLengths& part : counted) {
    for (int n = 0; n < 12; ++n) {
      total.negative[n] += part.negative[n];
      total.nonNegative[n] += part.nonNegative[n];
    }
  }
  return total;
}

// Lines [end of the run before, end) print their values with `length`
// characters.
struct LengthRun {
  std::uint64_t end;
  int length;
};

// The runs of a sorted block: negative values from the longest down, then
// the others from the shortest up.
std::vector<LengthRun> sortedRuns(const ValueLengths& lengths) {
  std::vector<LengthRun> runs;
  std::uint64_t end = 0;
  for (int n = 11; n >= 2; --n) runs.push_back({end += lengths.negative[n], n});
  for (int n = 1; n <= 10; ++n) runs.push_back({end += lengths.nonNegative[n], n});
  return runs;
}

}  // namespace

std::unique_ptr<ListingDuringSort> ListingDuringSort::begin(ConsoleOutput& out, const int* block,
                                                            int length, int threads,
                                                            std::size_t skip) {
  if (threads < 2 || length == 0 || !writesGoToTheOffset(out.descriptor())) return nullptr;
  out.flush();
  if (!out.good()) return nullptr;
  const off_t here = ::lseek(out.descriptor(), 0, SEEK_CUR);
  if (here < 0) return nullptr;
  std::unique_ptr<ListingDuringSort> listing(
      new (std::nothrow) ListingDuringSort(out.descriptor(), block, length, threads));
  if (listing == nullptr || listing->buffers_.empty()) return nullptr;
  listing->placeSortedPages(here + off_t(skip), threads);
  return listing;
}

ListingDuringSort::ListingDuringSort(int descriptor, const int* block, int length, int threads)
    : block_(block),
      length_(length),
      listing_(descriptor, block, length),
      buffers_(pageBuffers(std::min(threads, listing_.pages()))),
      unfinishedLines_(std::size_t(listing_.pages())),
      observer_([this](int left, int right) { reachedFinalPlaces(left, right); }) {
  finalPages_.reserve(std::size_t(listing_.pages()));
  for (int page = 0; page < listing_.pages(); ++page) {
    unfinishedLines_[std::size_t(page)].store(linesOfPage(page, length).count,
                                              std::memory_order_relaxed);
  }
}

void ListingDuringSort::placeSortedPages(off_t start, int threads) {
  const std::vector<LengthRun> runs = sortedRuns(lengthsOf(block_, length_, threads));
  for (int page = 0; page < listing_.pages(); ++page) {
    const PageLines lines = linesOfPage(page, length_);
    const std::uint64_t first = std::uint64_t(lines.first);
    const std::uint64_t end = first + std::uint64_t(lines.count);
    // "::\t" and the newline, the index, the value.
    std::uint64_t bytes =
        4 * std::uint64_t(lines.count) + indexCharacters(lines.first, lines.count);
    std::uint64_t runStart = 0;
    for (const LengthRun& run : runs) {
      const std::uint64_t from = std::max(first, runStart);
      const std::uint64_t to = std::min(end, run.end);
      if (to > from) bytes += (to - from) * std::uint64_t(run.length);
      runStart = run.end;
    }
    listing_.setPageBytes(page, std::size_t(bytes));
  }
  listing_.place(start);
}

// The thread whose elements complete a page puts it with the final pages.
// Its stores to the page happen before its decrement, and the decrement
// that reaches 0 comes after all the others, so the page is complete for
// whichever thread takes it from the list.
void ListingDuringSort::reachedFinalPlaces(int left, int right) {
  if (left > right) return;
  bool completed = false;
  for (int page = left / kListingPageLines; page <= right / kListingPageLines; ++page) {
    const PageLines lines = linesOfPage(page, length_);
    const int from = std::max(left, lines.first);
    const int to = std::min(right, lines.first + lines.count - 1);
    const int reached = to - from + 1;
    if (unfinishedLines_[std::size_t(page)].fetch_sub(reached, std::memory_order_acq_rel) ==
        reached) {
      const std::lock_guard lock(finalMutex_);
      finalPages_.push_back(page);
      completed = true;
    }
  }
  if (completed) writeSomeFinalPages();
}

void ListingDuringSort::writeSomeFinalPages() {
  if (writing_.exchange(true, std::memory_order_acquire)) return;
  int page = 0;
  for (int written = 0; written < kPagesPerTurn && takeFinalPage(page); ++written) {
    listing_.writePage(page, buffers_[0].get());
  }
  writing_.store(false, std::memory_order_release);
}

bool ListingDuringSort::takeFinalPage(int& page) {
  const std::lock_guard lock(finalMutex_);
  if (finalPages_.empty()) return false;
  page = finalPages_.back();
  finalPages_.pop_back();
  return true;
}

void ListingDuringSort::finish(ConsoleOutput& out) {
  // What the output holds goes before the listing, in the bytes skipped.
  out.flush();
  if (!out.good()) return;
  std::atomic<int> nextBuffer{0};
  const auto writeFinalPages = [&] {
    char* const buffer = buffers_[std::size_t(nextBuffer.fetch_add(1))].get();
    int page = 0;
    while (listing_.error() == 0 && takeFinalPage(page)) listing_.writePage(page, buffer);
  };
  {
    const ThreadTeam team(int(buffers_.size()) - 1, writeFinalPages);
    writeFinalPages();
  }
  if (listing_.error() != 0) {
    out.fail(listing_.error());
    return;
  }
  if (::lseek(out.descriptor(), listing_.end(), SEEK_SET) < 0) out.fail(errno);
}
