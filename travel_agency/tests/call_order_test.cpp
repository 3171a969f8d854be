// Durable before confirmed: the order of the calls that a change makes, from
// the preloaded fault library's log. The change is written, forced to disk
// and the file closed before its confirmation reaches standard output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

struct CallOrderCase {
  const char* name;
  std::string fileBefore;
  std::string input;
  std::string confirmation;  // the logged form of the write that confirms the change
  int occurrence;            // which write of that text it is, from 1
  std::vector<std::string> calls;
};

std::ostream& operator<<(std::ostream& out, const CallOrderCase& c) { return out << c.name; }

// The calls from the change's first write to its confirmation ("confirm"),
// with the descriptors left out. Calls before the first write (the
// listing's close) and other writes to standard output are not shown.
std::vector<std::string> callsOfTheChange(const std::string& log, const std::string& confirmation,
                                          int confirmationOccurrence) {
  std::vector<std::string> calls;
  std::istringstream lines(log);
  std::string line;
  bool writing = false;
  while (std::getline(lines, line)) {
    if (line == confirmation && --confirmationOccurrence == 0) {
      if (writing) calls.push_back("confirm");
      break;
    }
    const std::string name = line.substr(0, line.find(' '));
    if (name == "pwrite") writing = true;
    if (writing && name != "write") calls.push_back(name);
  }
  return calls;
}

const CallOrderCase kCases[] = {
    {"Reservation",
     kReset,
     "1 1 1 A\n4y\n",
     R"(write 1 "\nYour reservation was registered\n")",
     1,
     {"pwrite", "fdatasync", "close", "confirm"}},
    {"Cancellation",
     withCount(kReset, 0, reservedA, 1),
     "2 1 1 A\n4y\n",
     R"(write 1 "\nYour reservation was canceled\n")",
     1,
     {"pwrite", "fdatasync", "close", "confirm"}},
    // The reset says nothing of its own: the menu that follows it, the
    // second of the run, is its confirmation. The directory entry is made
    // durable after the file, through an opening of the directory.
    {"Reset",
     withCount(kReset, 4, reservedB, 3),
     "5\n4y\n",
     R"(write 1 "\n\t--MENU--\n")",
     2,
     {"pwrite", "ftruncate", "fdatasync", "close", "open", "fsync", "close", "confirm"}},
};

class CallOrder : public testing::TestWithParam<CallOrderCase> {};

TEST_P(CallOrder, ChangeIsDurableBeforeItIsConfirmed) {
  const CallOrderCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  test_support::writeFile(directory / "kratiseis.dat", c.fileBefore);
  const auto log = directory / "calls.log";

  const auto result = test_support::run(travelAgencyWithFaults({"IO_FAULTS_LOG=" + log.string()}),
                                        directory.path(), c.input);
  ASSERT_EQ(result.exitStatus, 0) << result.output;

  EXPECT_EQ(callsOfTheChange(test_support::readFile(log), c.confirmation, c.occurrence), c.calls)
      << test_support::readFile(log);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallOrder, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
