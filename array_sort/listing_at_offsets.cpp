#include "listing_at_offsets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "listing_pages.h"
#include "thread_team.h"

namespace {

// Whether the descriptor is a regular file whose writes go where its
// offset says.
bool writesGoToTheOffset(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int flags = ::fcntl(descriptor, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0;
}

// Writes all of `text` at `offset`, continuing after short writes; gives
// 0 or the errno of the failure.
int writeWholeAt(int descriptor, const char* text, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(descriptor, text, size, offset);
    if (written < 0 && errno == EINTR) continue;
    // A write that moves nothing and reports no error would repeat forever.
    if (written <= 0) return written < 0 ? errno : EIO;
    text += written;
    size -= std::size_t(written);
    offset += written;
  }
  return 0;
}

class ListingAtOffsets {
 public:
  ListingAtOffsets(int descriptor, const int* block, int length, int threads)
      : descriptor_(descriptor),
        block_(block),
        length_(length),
        pages_(listingPageCount(length)),
        offsets_(std::size_t(pages_) + 1) {
    // One buffer for each thread that formats, as many as memory allows.
    for (int i = 0; i < std::min(threads, pages_); ++i) {
      std::unique_ptr<char[]> buffer(new (std::nothrow) char[kListingPageCapacity]);
      if (buffer == nullptr) break;
      buffers_.push_back(std::move(buffer));
    }
  }

  bool haveBuffers() const { return !buffers_.empty(); }

  // Writes the listing from `start` on; gives 0 or the errno of the first
  // write that failed.
  int write(off_t start) {
    offsets_[0] = start;
    {
      const ThreadTeam team(int(buffers_.size()) - 1, [this] { measureThenWritePages(); });
      measureThenWritePages();
    }
    return error_.load(std::memory_order_relaxed);
  }

  off_t end() const { return offsets_.back(); }

 private:
  // Every thread, the caller included: measures pages until none is left,
  // waits until all are measured and placed, then formats and writes pages
  // until none is left.
  void measureThenWritePages() {
    for (int page = nextToMeasure_.fetch_add(1, std::memory_order_relaxed); page < pages_;
         page = nextToMeasure_.fetch_add(1, std::memory_order_relaxed)) {
      const PageLines lines = linesOfPage(page, length_);
      offsets_[std::size_t(page) + 1] =
          off_t(listingBytes(block_ + lines.first, lines.first, lines.count));
      if (measured_.fetch_add(1, std::memory_order_acq_rel) + 1 == pages_) placePages();
    }
    placed_.wait(false, std::memory_order_acquire);
    char* const text =
        buffers_[std::size_t(nextBuffer_.fetch_add(1, std::memory_order_relaxed))].get();
    for (int page = nextToWrite_.fetch_add(1, std::memory_order_relaxed); page < pages_;
         page = nextToWrite_.fetch_add(1, std::memory_order_relaxed)) {
      if (error_.load(std::memory_order_relaxed) != 0) return;
      const PageLines lines = linesOfPage(page, length_);
      const char* const end =
          formatListingLines(block_ + lines.first, lines.first, lines.count, text);
      const int error =
          writeWholeAt(descriptor_, text, std::size_t(end - text), offsets_[std::size_t(page)]);
      if (error != 0) {
        int none = 0;
        error_.compare_exchange_strong(none, error, std::memory_order_relaxed);
        return;
      }
    }
  }

  // On the thread that measured the last page: each page's length becomes
  // its end's offset.
  void placePages() {
    for (std::size_t page = 1; page < offsets_.size(); ++page) offsets_[page] += offsets_[page - 1];
    placed_.store(true, std::memory_order_release);
    placed_.notify_all();
  }

  const int descriptor_;
  const int* const block_;
  const int length_;
  const int pages_;
  // offsets_[p] is where page p starts, offsets_[pages_] where the listing
  // ends; until they are placed, offsets_[p + 1] holds page p's length.
  std::vector<off_t> offsets_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::atomic<int> nextToMeasure_{0};
  std::atomic<int> measured_{0};
  std::atomic<bool> placed_{false};
  std::atomic<int> nextBuffer_{0};
  std::atomic<int> nextToWrite_{0};
  std::atomic<int> error_{0};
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
