// The paged listing written through an output of its own onto a file, with
// one, two and many threads, at lengths around the page size: the bytes are
// those of the plain listing, in index order, after and before what the
// output already holds.
#include "listing_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

// The code under test is array_sort's own.
using namespace array_sort;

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

// Into a regular file, whatever it held and wherever its offset stood, a
// file opened for appending and a pipe: the same bytes, and what is written
// after the listing follows it. Forty pages, so that helpers finish them out
// of order.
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

// Into a regular file past the size limit of the process: a write fails
// (EFBIG) while helpers are formatting later pages; the listing ends with
// the error noted.
TEST(WriteListingLines, AFileThatCannotGrowStopsTheListing) {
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

}  // namespace
