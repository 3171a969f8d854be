// A console killed (SIGKILL, by the preloaded fault library) right before
// and right after each writing call of a reset, a reservation and a
// cancellation in turn. Whatever the instant, the file holds either the old
// records or the new ones, a confirmation is never shown for a change that
// is not in the file, no lock outlives the console, and a second console
// then works and shows the counts that the file holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

const std::string kTail(100, 'x');

using FileState = std::optional<std::string>;  // no value: there is no file

struct KillScenario {
  const char* name;
  FileState before;
  std::string input;
  std::string confirmation;  // output that says the change was made
  std::string after;         // the file once the change is made
  // What a kill may leave: the file before or after the change, and over a
  // longer file the new records with the old tail still behind them.
  std::vector<FileState> allowed;
  std::size_t statusSlot;  // a train route whose counts the change touches
};

const KillScenario kScenarios[] = {
    {"ResetOverReservations",
     kReservedFile,
     "5\n4y\n",
     kMenu + "\n\t--MENU--\n",
     kReset,
     {kReservedFile, kReset},
     3},
    {"ResetOverNoFile",
     std::nullopt,
     "5\n4y\n",
     kMenu + "\n\t--MENU--\n",
     kReset,
     {std::nullopt, "", kReset},
     3},
    {"ResetOverLongerFile",
     kReservedFile + kTail,
     "5\n4y\n",
     kMenu + "\n\t--MENU--\n",
     kReset,
     {kReservedFile + kTail, kReset + kTail, kReset},
     3},
    {"Reservation", kReset, "1 1 1 A\n4y\n", kRegistered, kOneReserved, {kReset, kOneReserved}, 0},
    {"Cancellation", kOneReserved, "2 1 1 A\n4y\n", kCanceled, kReset, {kOneReserved, kReset}, 0},
};

const char* const kWritingCalls[] = {"write", "pwrite", "ftruncate", "fdatasync", "fsync", "close"};

struct KillCase {
  const KillScenario* scenario;
  const char* call;
};

std::ostream& operator<<(std::ostream& out, const KillCase& c) {
  return out << c.scenario->name << " killed at " << c.call;
}

std::vector<KillCase> allKillCases() {
  std::vector<KillCase> cases;
  for (const KillScenario& scenario : kScenarios) {
    for (const char* call : kWritingCalls) cases.push_back({&scenario, call});
  }
  return cases;
}

FileState fileState(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return std::nullopt;
  return test_support::readFile(file);
}

// The text of a name field, up to its zero byte.
std::string textAt(const std::string& image, std::size_t offset, std::size_t width) {
  const std::string field = image.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

// The status table of a record as the operator sees it, written out from
// the record's bytes.
std::string statusTable(const std::string& record) {
  const std::string gap = "           ";
  auto number = [&](Field field) { return std::int64_t{int32At(record, field)}; };
  const std::int64_t seats = number(seatsA) + number(seatsB) + number(seatsC);
  const std::int64_t reserved = number(reservedA) + number(reservedB) + number(reservedC);
  auto row = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
    return gap + std::to_string(a) + gap + std::to_string(b) + gap + std::to_string(c) + "\n";
  };
  return "\n\n====================" + textAt(record, systemName, 10) +
         "======================\n"
         "ROUTE             " +
         textAt(record, routeName, 22) + "\nTOTAL SEATS       " + std::to_string(seats) +
         "\nRESERVED SEATS    " + std::to_string(reserved) + "\nAVAILABLE SEATS   " +
         std::to_string(seats - reserved) +
         "\n--------------------RESERVED--------------------\n"
         "        A CLASS     B CLASS     C CLASS\n" +
         row(number(reservedA), number(reservedB), number(reservedC)) +
         "--------------------AVAILABLE-------------------\n"
         "        A CLASS     B CLASS     C CLASS\n" +
         row(number(seatsA) - number(reservedA), number(seatsB) - number(reservedB),
             number(seatsC) - number(reservedC)) +
         "================================================\n\n";
}

// A second console asks for the status of the train route in the slot.
void expectSecondConsoleShowsTheFile(const test_support::TemporaryDirectory& directory,
                                     const FileState& state, std::size_t slot) {
  const auto result =
      test_support::run(travelAgency(), directory.path(),
                        "3 1 " + std::to_string(slot + 1) + "\n4y\n", std::chrono::seconds(10));
  ASSERT_FALSE(result.timedOut) << "the second console waited";
  std::string expected = kWelcome + kMenu + kSystemQuestion + kListingHeading;
  if (!state) {
    EXPECT_EQ(result.output, expected + kCouldNotOpen);
    EXPECT_EQ(result.exitStatus, 1);
    return;
  }
  // Where the file holds no record, the placeholder's names and counts show.
  std::string placeholder(kRecordSize, '\0');
  putText(placeholder, systemName, 10, "UNKNOWN");
  putText(placeholder, routeName, 22, "unknown");
  auto recordOf = [&](std::size_t s) {
    return state->size() >= (s + 1) * kRecordSize ? state->substr(s * kRecordSize, kRecordSize)
                                                  : placeholder;
  };
  for (std::size_t s = 0; s < 5; ++s) {
    expected += std::to_string(s + 1) + ". " + textAt(recordOf(s), routeName, 22) + "\n";
  }
  EXPECT_EQ(result.output, expected + statusTable(recordOf(slot)) + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
}

void expectLockIsFree(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return;
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0) << "a lock outlived the console";
  ::close(descriptor);
}

class KilledConsole : public testing::TestWithParam<KillCase> {};

// Call N of the function is killed for N = 0, 1, ... until a run no longer
// reaches call N and ends as it would without a kill.
TEST_P(KilledConsole, LeavesOldOrNewRecordsAndNoLock) {
  const KillScenario& s = *GetParam().scenario;
  for (const char* when : {"before", "after"}) {
    for (int n = 0;; ++n) {
      ASSERT_LT(n, 200) << "the run never ended without being killed";
      SCOPED_TRACE(std::string("killed ") + when + " " + GetParam().call + " call " +
                   std::to_string(n));
      test_support::TemporaryDirectory directory;
      const auto file = directory / "kratiseis.dat";
      if (s.before) test_support::writeFile(file, *s.before);

      const std::string kill =
          std::string("IO_FAULTS_KILL=") + GetParam().call + ":" + std::to_string(n) + ":" + when;
      const auto result =
          test_support::run(travelAgencyWithFaults({kill}), directory.path(), s.input);
      ASSERT_FALSE(result.timedOut);
      const FileState state = fileState(file);
      if (result.signal != SIGKILL) {
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_EQ(state, s.after);
        break;
      }
      EXPECT_NE(std::find(s.allowed.begin(), s.allowed.end(), state), s.allowed.end())
          << "the file is neither old nor new";
      if (result.output.find(s.confirmation) != std::string::npos) {
        EXPECT_EQ(state, s.after) << "confirmed, but not in the file";
      }
      expectLockIsFree(file);
      expectSecondConsoleShowsTheFile(directory, state, s.statusSlot);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledConsole, testing::ValuesIn(allKillCases()),
                         [](const auto& info) {
                           return std::string(info.param.scenario->name) + "_" + info.param.call;
                         });

}  // namespace
