// The checked writes under faults that the kernel makes rarely and tests
// cannot make at will: the probe program makes one write of a known text
// with the fault library preloaded, and the file's bytes and the outcome it
// prints are compared.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string kText = "the first part, the second part, and the third part\n";

struct Case {
  const char* name;
  const char* call;  // write, pwrite or writev
  std::vector<std::string> faults;
  std::string written;  // the bytes that reached the file after the probe's own
  std::string outcome;  // what the probe prints
};

std::string outcome(std::size_t written, int error) {
  return "written " + std::to_string(written) + ", error " + std::to_string(error) + "\n";
}

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    test_support::TemporaryDirectory directory;
    const std::string file = (directory / "written").string();
    std::vector<std::string> environment = c.faults;
    environment.push_back(std::string("LD_PRELOAD=") + IO_FAULTS_LIBRARY);
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    const test_support::Command probe{{CHECKED_WRITE_PROBE, c.call, file}, environment};
    // A write retried forever would keep the probe running: it must end.
    const auto result = test_support::run(probe, directory.path(), "", std::chrono::seconds(5));
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitStatus, 0) << c.name << ": " << result.errors;
    EXPECT_EQ(result.output, c.outcome) << c.name;
    const std::string before = std::string(c.call) == "pwrite" ? "...." : "";
    EXPECT_EQ(test_support::readFile(file), before + c.written) << c.name;
  }
}

// A call interrupted before it moved anything is made again, and one that
// moved part is continued after it: every byte arrives, once, in order.
TEST(CheckedWrite, InterruptedAndShortCallsAreMadeAgainUntilAllIsWritten) {
  const std::size_t all = kText.size();
  runCases({
      {"an interrupted pwrite", "pwrite", {"IO_FAULTS_FAIL=pwrite:0:EINTR"}, kText, outcome(all, 0)},
      {"pwrites interrupted around a short one",
       "pwrite",
       {"IO_FAULTS_FAIL=pwrite:0:EINTR,pwrite:2:EINTR", "IO_FAULTS_SHORT=pwrite:1:10"},
       kText,
       outcome(all, 0)},
      {"an interrupted write", "write", {"IO_FAULTS_FAIL=write:0:EINTR"}, kText, outcome(all, 0)},
      {"short writes", "write", {"IO_FAULTS_SHORT=write:0:1,write:1:20"}, kText, outcome(all, 0)},
      {"an interrupted writev", "writev", {"IO_FAULTS_FAIL=writev:0:EINTR"}, kText,
       outcome(all, 0)},
      // Inside the first part, at the end of the second, inside the third.
      {"writevs cut inside and between the parts",
       "writev",
       {"IO_FAULTS_SHORT=writev:0:3,writev:1:29,writev:2:5"},
       kText,
       outcome(all, 0)},
  });
}

// A call that moves nothing and gives no reason would be made again
// forever; it ends the write as failed with EIO, after the bytes that went
// before it. A real failure ends it with its own errno.
TEST(CheckedWrite, ACallThatMovesNothingOrFailsEndsTheWrite) {
  runCases({
      {"a pwrite that moves nothing", "pwrite", {"IO_FAULTS_SHORT=pwrite:0:0"}, "",
       outcome(0, EIO)},
      {"a pwrite that moves nothing after a short one",
       "pwrite",
       {"IO_FAULTS_SHORT=pwrite:0:10,pwrite:1:0"},
       kText.substr(0, 10),
       outcome(10, EIO)},
      {"a write that moves nothing", "write", {"IO_FAULTS_SHORT=write:0:0"}, "", outcome(0, EIO)},
      {"a writev that moves nothing in the second part",
       "writev",
       {"IO_FAULTS_SHORT=writev:0:20,writev:1:0"},
       kText.substr(0, 20),
       outcome(20, EIO)},
      {"a pwrite that fails after a short one",
       "pwrite",
       {"IO_FAULTS_SHORT=pwrite:0:10", "IO_FAULTS_FAIL=pwrite:1:ENOSPC"},
       kText.substr(0, 10),
       outcome(10, ENOSPC)},
      {"a failing writev", "writev", {"IO_FAULTS_FAIL=writev:0"}, "", outcome(0, EIO)},
  });
}

}  // namespace
