// The paged listing written through an output of its own onto a file, with
// one, two and many threads, at lengths around the page size: the bytes are
// those of the plain listing, in index order, after and before what the
// output already holds; and the listing of a block written while it is
// being sorted.
#include "listing_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "listing_during_sort.h"
#include "process.h"
#include "quicksort.h"

namespace {

std::string plainListing(const std::vector<int>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += std::to_string(i) + "::\t" + std::to_string(values[i]) + "\n";
  }
  return text;
}

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// A new regular file in a directory of its own, and an output onto it.
struct OutputFile {
  test_support::TemporaryDirectory directory;
  std::string path = (directory / "listing").string();
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
  std::unique_ptr<ConsoleOutput> out = std::make_unique<ConsoleOutput>(file.get());

  std::string contents() const { return test_support::readFile(path); }
};

TEST(WriteListingLines, SameBytesWithAnyThreadCountAroundThePageSize) {
  const int page = kListingPageLines;
  for (int length : {0, 1, 100, page - 1, page, page + 1, 5 * page + 17}) {
    std::srand(unsigned(length));
    std::vector<int> values(static_cast<std::size_t>(length));
    for (int& value : values) value = std::rand();
    const std::string expected = "before\n" + plainListing(values) + "after\n";
    for (int threads : {1, 2, 3, 16}) {
      const OutputFile output;
      ASSERT_GE(output.file.get(), 0);
      output.out->write("before\n");
      writeListingLines(*output.out, values.data(), length, threads);
      output.out->write("after\n");
      output.out->flush();
      EXPECT_TRUE(output.out->good());
      EXPECT_TRUE(output.contents() == expected) << length << " lines, " << threads << " threads";
    }
  }
}

// Where a listing can be written at offsets (a regular file, whatever it
// held and wherever its offset stood) and where it cannot (a file opened
// for appending, a pipe): the same bytes, and what is written after the
// listing follows it. Forty pages, so that threads finish them out of order.
TEST(WriteListingLines, SameBytesIntoEveryKindOfOutput) {
  const int length = 40 * kListingPageLines + 3;
  std::srand(5);
  std::vector<int> values(static_cast<std::size_t>(length));
  for (int& value : values) value = std::rand();
  const std::string written = "before\n" + plainListing(values) + "after\n";
  const std::string old = "old text\n";
  const std::string longOld(written.size() + 50, 'x');
  const struct {
    const char* name;
    int flags;
    std::string held;      // the file's bytes before
    bool fromTheEnd;       // the offset stands at the end of them
    std::string expected;  // the file's bytes after
  } cases[] = {
      {"a file holding text, written after it", O_WRONLY, old, true, old + written},
      {"a file holding more text, written over its start", O_WRONLY, longOld, false,
       written + longOld.substr(written.size())},
      {"a file opened for appending", O_WRONLY | O_APPEND, old, false, old + written},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 8}) {
      test_support::TemporaryDirectory directory;
      const std::string path = (directory / "listing").string();
      test_support::writeFile(path, c.held);
      {
        const Descriptor file(::open(path.c_str(), c.flags));
        ASSERT_GE(file.get(), 0);
        if (c.fromTheEnd) ::lseek(file.get(), 0, SEEK_END);
        const auto out = std::make_unique<ConsoleOutput>(file.get());
        out->write("before\n");
        writeListingLines(*out, values.data(), length, threads);
        out->write("after\n");
        out->flush();
        EXPECT_TRUE(out->good()) << c.name << ", " << threads << " threads";
      }
      EXPECT_TRUE(test_support::readFile(path) == c.expected)
          << c.name << ", " << threads << " threads";
    }
  }
  for (int threads : {1, 8}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string received;
    std::thread reader([readEnd = ends[0], &received] {
      char chunk[65536];
      for (ssize_t n; (n = ::read(readEnd, chunk, sizeof chunk)) > 0;)
        received.append(chunk, std::size_t(n));
      ::close(readEnd);
    });
    {
      const Descriptor writing(ends[1]);
      const auto out = std::make_unique<ConsoleOutput>(writing.get());
      out->write("before\n");
      writeListingLines(*out, values.data(), length, threads);
      out->write("after\n");
      out->flush();
      EXPECT_TRUE(out->good()) << "a pipe, " << threads << " threads";
    }
    reader.join();
    EXPECT_TRUE(received == written) << "a pipe, " << threads << " threads";
  }
}

// Limits the size of the files this process writes, for the guard's life:
// a write past the limit then fails with EFBIG (and SIGXFSZ, which would
// end the process, is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &savedAction_);
    ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
    const rlimit limit{bytes, savedLimit_.rlim_max};
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool applied() const { return applied_; }

 private:
  struct sigaction savedAction_ {};
  rlimit savedLimit_{};
  bool applied_ = false;
};

// Into a regular file past the size limit of the process: a page's write
// fails (EFBIG) while other threads are writing theirs; the listing ends
// with the error noted, whichever thread met it.
TEST(WriteListingLines, WritesAtOffsetsStopAtAFailure) {
  std::vector<int> values(std::size_t(40 * kListingPageLines), 123456);
  for (int threads : {1, 8}) {
    const OutputFile output;
    ASSERT_GE(output.file.get(), 0);
    {
      const FileSizeLimit limit(10 * kListingPageCapacity);
      ASSERT_TRUE(limit.applied());
      writeListingLines(*output.out, values.data(), int(values.size()), threads);
    }
    EXPECT_FALSE(output.out->good()) << threads << " threads";
    EXPECT_EQ(output.out->error(), EFBIG) << threads << " threads";
  }
}

// Writes fail from the first (a full device) or once helpers are waiting
// for slots (a reader that reads nothing and then goes away): either way
// the listing gives up instead of waiting for buffers that will never be
// written, and the output keeps the error. More pages than any window.
TEST(WriteListingLines, StopsWhenTheOutputFails) {
  std::vector<int> values(std::size_t(40 * kListingPageLines), 7);
  // A closed pipe must give EPIPE here rather than end the test.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  for (int threads : {1, 2, 8}) {
    {
      const Descriptor full(::open("/dev/full", O_WRONLY));
      ASSERT_GE(full.get(), 0);
      const auto out = std::make_unique<ConsoleOutput>(full.get());
      writeListingLines(*out, values.data(), int(values.size()), threads);
      EXPECT_FALSE(out->good()) << "/dev/full, " << threads << " threads";
      EXPECT_EQ(out->error(), ENOSPC) << "/dev/full, " << threads << " threads";
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Descriptor writing(ends[1]);
    std::thread reader([readEnd = ends[0]] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::close(readEnd);
    });
    const auto out = std::make_unique<ConsoleOutput>(writing.get());
    writeListingLines(*out, values.data(), int(values.size()), threads);
    reader.join();
    EXPECT_FALSE(out->good()) << "closed pipe, " << threads << " threads";
    EXPECT_EQ(out->error(), EPIPE) << "closed pipe, " << threads << " threads";
  }
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// Values of every printed length, negative ones among them, so that the
// places of the sorted pages depend on every count of lengths.
std::vector<int> valuesOfEveryLength(int length) {
  std::srand(11);
  std::vector<int> values(static_cast<std::size_t>(length));
  for (int& value : values) {
    value = std::rand() >> (std::rand() % 31);
    if (std::rand() % 4 == 0) value = -value - 1;
  }
  return values;
}

TEST(ListingDuringSort, GivesTheBytesOfTheSortedListingAfterWhatWasWritten) {
  const int length = 12 * kParallelSortCutoff + 5;
  const std::vector<int> original = valuesOfEveryLength(length);
  std::vector<int> sorted = original;
  std::sort(sorted.begin(), sorted.end());
  const std::string expected = "before\n\n\n" + plainListing(sorted) + "\n\nafter\n";
  for (int threads : {2, 3, 8}) {
    const OutputFile output;
    ASSERT_GE(output.file.get(), 0);
    ConsoleOutput& out = *output.out;
    out.write("before\n");
    std::vector<int> block = original;
    const auto listing = ListingDuringSort::begin(out, block.data(), length, threads, 2);
    ASSERT_NE(listing, nullptr) << threads << " threads";
    quicksortRangeInParallel(block.data(), 0, length - 1, threads, nullptr, &listing->observer());
    out.write("\n\n");
    listing->finish(out);
    out.write("\n\nafter\n");
    out.flush();
    EXPECT_TRUE(out.good()) << threads << " threads";
    EXPECT_TRUE(output.contents() == expected) << threads << " threads";
  }
}

// Where the pages cannot be written at their offsets, or there is no other
// thread to sort beside a writing one, the listing is not begun and the
// output is left as it was.
TEST(ListingDuringSort, IsNotBegunWhereItCannotBeWrittenAtOffsets) {
  std::vector<int> block = valuesOfEveryLength(3 * kListingPageLines);
  test_support::TemporaryDirectory directory;
  const std::string path = (directory / "listing").string();
  test_support::writeFile(path, "");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Descriptor reading(ends[0]);
  const Descriptor writing(ends[1]);
  const Descriptor plain(::open(path.c_str(), O_WRONLY));
  const Descriptor appending(::open(path.c_str(), O_WRONLY | O_APPEND));
  const struct {
    const char* name;
    int descriptor;
    int threads;
    int length;
  } cases[] = {
      {"a pipe", writing.get(), 4, int(block.size())},
      {"a file opened for appending", appending.get(), 4, int(block.size())},
      {"one thread", plain.get(), 1, int(block.size())},
      {"no elements", plain.get(), 4, 0},
  };
  for (const auto& c : cases) {
    const auto out = std::make_unique<ConsoleOutput>(c.descriptor);
    EXPECT_EQ(ListingDuringSort::begin(*out, block.data(), c.length, c.threads, 2), nullptr)
        << c.name;
    EXPECT_TRUE(out->good()) << c.name;
  }
}

// A page that cannot be written, during the sort or after it, ends the
// listing with the error noted in the output.
TEST(ListingDuringSort, AFailedWriteIsNotedInTheOutput) {
  const int length = 40 * kListingPageLines;
  for (int threads : {2, 8}) {
    std::vector<int> block = valuesOfEveryLength(length);
    const OutputFile output;
    ASSERT_GE(output.file.get(), 0);
    const auto listing = ListingDuringSort::begin(*output.out, block.data(), length, threads, 0);
    ASSERT_NE(listing, nullptr);
    {
      const FileSizeLimit limit(10 * kListingPageCapacity);
      ASSERT_TRUE(limit.applied());
      quicksortRangeInParallel(block.data(), 0, length - 1, threads, nullptr, &listing->observer());
      listing->finish(*output.out);
    }
    EXPECT_FALSE(output.out->good()) << threads << " threads";
    EXPECT_EQ(output.out->error(), EFBIG) << threads << " threads";
  }
}

}  // namespace
