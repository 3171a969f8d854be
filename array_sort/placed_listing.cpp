/*
 * Writes a listing as pages at offsets worked out beforehand, so threads need no common file
 * position. Page sizes are stored first, place() sums them into offsets, and writePage() then only
 * reads those. The one value the writing threads change together is the error code, which makes
 * later pages return early.
 */
#include "placed_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "listing_format.h"
#include "listing_pages.h"

namespace {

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

}  // namespace

bool writesGoToTheOffset(int descriptor) {
  struct stat status {};
  // A failed query counts as a no.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int flags = ::fcntl(descriptor, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0;
}

std::vector<std::unique_ptr<char[]>> pageBuffers(int wanted) {
  std::vector<std::unique_ptr<char[]>> buffers;
  try {
    // With the room reserved here, push_back below never reallocates, so a shortage of memory just
    // yields fewer buffers, possibly none.
    buffers.reserve(std::size_t(wanted > 0 ? wanted : 0));
  } catch (const std::bad_alloc&) {
    return buffers;
  }
  for (int i = 0; i < wanted; ++i) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kListingPageCapacity]);
    if (buffer == nullptr) break;
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

PlacedListing::PlacedListing(int descriptor, const int* block, int length)
    : descriptor_(descriptor),
      block_(block),
      length_(length),
      pages_(listingPageCount(length)),
      offsets_(std::size_t(pages_) + 1) {}

void PlacedListing::place(off_t start) {
  offsets_[0] = start;
  // Sizes 10 and 20 with start 5 become 5, 15 and 35; a second call would sum the offsets again.
  for (std::size_t page = 1; page < offsets_.size(); ++page) offsets_[page] += offsets_[page - 1];
}

void PlacedListing::writePage(int page, char* buffer) {
  if (error_.load(std::memory_order_relaxed) != 0) return;
  const PageLines lines = linesOfPage(page, length_);
  const char* const end =
      formatListingLines(block_ + lines.first, lines.first, lines.count, buffer);
  // The formatted bytes must match the size set for this page, or neighbouring pages overlap or
  // leave a gap.
  const int error =
      writeWholeAt(descriptor_, buffer, std::size_t(end - buffer), offsets_[std::size_t(page)]);
  if (error == 0) return;
  int none = 0;
  // Succeeds only while the error is still 0, so a later failure cannot replace the first.
  error_.compare_exchange_strong(none, error, std::memory_order_relaxed);
}
