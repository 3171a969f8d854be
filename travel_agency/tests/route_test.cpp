// The route record on its own: capacities, setters, seat operations and the
// status table, observed through its bytes and what it prints.
#include "Route.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "captured_output.h"
#include "fixtures.h"

namespace {

using fixtures::Field;

// Checks a Route through two outside views, the bytes of the object and the text its methods
// print, so the tests read no members directly. One helper runs an action and hands back what it
// wrote, while others copy the object out and pick a field by its offset. The reverse copy builds
// records that the constructor and setters do not produce, such as names without a terminator.
// Seat operations run from one table, whose rows give the counts before, the call, the exact
// message and the counts after.
std::string printed(const std::function<void()>& action) {
  const console::CapturedOutput captured;
  action();
  return captured.text();
}

// Copies the whole object, unused bytes of the name fields included, so comparing two results also
// notices leftovers behind a terminator.
std::string bytesOf(const Route& route) {
  std::string bytes(sizeof route, '\0');
  std::memcpy(bytes.data(), &route, sizeof route);
  return bytes;
}

// Overwrites a placeholder record, which bypasses the constructor's and setters' handling of names
// and capacities. The copy takes sizeof route bytes without checking, so the string must hold at
// least that many.
Route fromBytes(const std::string& bytes) {
  Route route("unknown", "unknown", 0, 0, 0);
  std::memcpy(&route, bytes.data(), sizeof route);
  return route;
}

std::int32_t field(const Route& route, Field f) { return fixtures::int32At(bytesOf(route), f); }

// The width is that of the whole field, terminator included. When the field holds no zero byte,
// find gives npos and the full width comes back.
std::string text(const Route& route, Field f, std::size_t width) {
  const std::string bytes = bytesOf(route).substr(f, width);
  return bytes.substr(0, bytes.find('\0'));
}

struct CapacityCase {
  const char* systemName;
  const char* stored;
  std::int32_t a, b, c;
};

TEST(RouteCapacities, FollowTheSystemNameInAnyCase) {
  const CapacityCase cases[] = {
      {"train", "TRAIN", 6, 12, 0},    {"Boat", "BOAT", 0, 10, 24},
      {"BOAT", "BOAT", 0, 10, 24},     {"Airplane", "AIRPLANE", 4, 16, 0},
      {"unknown", "UNKNOWN", 0, 0, 0},
  };
  for (const CapacityCase& c : cases) {
    // Starts with no seats at all, so capacities such as 6, 12 and 0 can only come from the setter
    // under test.
    Route route("x", "unknown", 0, 0, 0);
    EXPECT_EQ(printed([&] { route.setTransportingSystem(c.systemName); }), "") << c.systemName;
    EXPECT_EQ(text(route, fixtures::systemName, 10), c.stored);
    EXPECT_EQ(field(route, fixtures::seatsA), c.a) << c.systemName;
    EXPECT_EQ(field(route, fixtures::seatsB), c.b) << c.systemName;
    EXPECT_EQ(field(route, fixtures::seatsC), c.c) << c.systemName;
  }
}

// The names miss a known one narrowly: a trailing blank, an extra letter, or ten characters that
// are cut to AIRPLANES, which still is not AIRPLANE. The new name is stored even though it is
// refused, while the seats stay those of the train.
TEST(RouteCapacities, UnknownNameIsReportedAndKeepsTheOldCapacities) {
  for (const char* name : {"ship", "BOAT ", "BOATS", "AIRPLANES1", "a-very-long-system-name"}) {
    Route route("PATRA-ATHINA", "TRAIN", 1, 2, 3);
    const std::string output = printed([&] { route.setTransportingSystem(name); });
    std::string upper(name);
    // toupper is defined only for unsigned char values and EOF, hence the cast before the call.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // Nine characters and the terminator fill the ten-byte field, so a-very-long-system-name
    // becomes A-VERY-LO in both the record and the message.
    const std::string stored = upper.substr(0, 9);
    EXPECT_EQ(output, "ERROR: There isn't any transporting system with the name: " + stored + "\n");
    EXPECT_EQ(text(route, fixtures::systemName, 10), stored);
    EXPECT_EQ(field(route, fixtures::seatsA), 6);
    EXPECT_EQ(field(route, fixtures::seatsB), 12);
    EXPECT_EQ(field(route, fixtures::seatsC), 0);
    // Three reserved seats in a class with none to offer: the constructor takes the counts as
    // given, and the failed change of system leaves them alone.
    EXPECT_EQ(field(route, fixtures::reservedC), 3);
    EXPECT_EQ(text(route, fixtures::routeName, 22), "PATRA-ATHINA");
  }
}

TEST(RouteRecord, PlaceholderIsSilentAndEmpty) {
  std::string bytes;
  EXPECT_EQ(printed([&] { bytes = bytesOf(Route("unknown", "unknown", 0, 0, 0)); }), "");
  // Two name fields of 10 and 22 bytes and six counts of 4 bytes make 56, which leaves no room for
  // padding. Everything not written below must be zero.
  std::string expected(56, '\0');
  fixtures::putText(expected, fixtures::systemName, 10, "UNKNOWN");
  fixtures::putText(expected, fixtures::routeName, 22, "unknown");
  EXPECT_EQ(bytes, expected);
}

TEST(RouteRecord, SettersStoreWhatTheyAreGiven) {
  Route route("unknown", "TRAIN", 0, 0, 0);
  EXPECT_EQ(route.setReservetionForAclass(7), 7);  // beyond capacity, without a word
  EXPECT_EQ(route.setReservetionForBclass(-2), -2);
  EXPECT_EQ(route.setReservetionForCclass(5), 5);
  EXPECT_EQ(field(route, fixtures::reservedA), 7);
  EXPECT_EQ(field(route, fixtures::reservedB), -2);
  EXPECT_EQ(field(route, fixtures::reservedC), 5);

  route.setRoute("ATHINA-THESSALONIKH");
  EXPECT_EQ(text(route, fixtures::routeName, 22), "ATHINA-THESSALONIKH");
  // Unlike the system name, a route name keeps its case. It is also shorter than the one before
  // it, so the print shows that nothing of the old name trails behind.
  route.setRoute("patra-athina");
  EXPECT_EQ(printed([&] { route.printRoute(); }), "patra-athina");
  EXPECT_EQ(printed([&] { route.printTransportingSystem(); }), "TRAIN");
  // A name that does not fit is cut short and stays terminated in its field.
  route.setRoute("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // The field has 22 bytes, so 21 of the 26 letters fit before the terminator and U is the last.
  EXPECT_EQ(printed([&] { route.printRoute(); }), "ABCDEFGHIJKLMNOPQRSTU");
}

// Both names fill their fields to the last byte, which the setters never leave behind, so the
// record is built from bytes. Printing has to stop at the field width, since no zero byte marks
// the end.
TEST(RouteRecord, NamesWithoutTerminatorPrintTheirWholeFieldOnly) {
  std::string bytes = bytesOf(Route("unknown", "unknown", 0, 0, 0));
  bytes.replace(fixtures::systemName, 10, "SYSTEMNAME");
  bytes.replace(fixtures::routeName, 22, "RRRRRRRRRRRRRRRRRRRRRR");
  const Route route = fromBytes(bytes);
  EXPECT_EQ(printed([&] { route.printTransportingSystem(); }), "SYSTEMNAME");
  EXPECT_EQ(printed([&] { route.printRoute(); }), std::string(22, 'R'));
}

// One call on a fresh route: the reserved counts before it, the class letter in either case, the
// exact output and the counts afterwards.
struct SeatCase {
  const char* name;
  const char* system;
  std::int32_t reservedA, reservedB, reservedC;
  bool reserve;  // false: cancel
  char letter;
  const char* output;
  std::int32_t afterA, afterB, afterC;
};

// A class has room only while its reserved count is below its capacity, so 11 of 12 becomes 12 and
// the next request is refused. A refusal names the other classes with room, and a class without
// seats, such as C on a train, counts as full. At INT_MAX and INT_MIN a further step would
// overflow, so the refusal must come before the arithmetic.
const SeatCase kSeatCases[] = {
    {"ReserveA", "TRAIN", 0, 0, 0, true, 'A', "\nYour reservation was registered\n", 1, 0, 0},
    {"ReserveLowerB", "TRAIN", 0, 11, 0, true, 'b', "\nYour reservation was registered\n", 0, 12,
     0},
    {"ReserveTrainC", "TRAIN", 0, 0, 0, true, 'c',
     "\nThe C class is full\nThere is some room in A class\nThere is some room in B class\n", 0, 0,
     0},
    {"ReserveBoatA", "BOAT", 0, 0, 0, true, 'A',
     "\nThe A class is full\nThere is some room in B class\nThere is some room in C class\n", 0, 0,
     0},
    {"ReserveFullTrainA", "TRAIN", 6, 0, 0, true, 'A',
     "\nThe A class is full\nThere is some room in B class\n", 6, 0, 0},
    {"ReserveFullTrainB", "TRAIN", 0, 12, 0, true, 'B',
     "\nThe B class is full\nThere is some room in A class\n", 0, 12, 0},
    {"ReserveAllFull", "AIRPLANE", 4, 16, 0, true, 'b', "\nThe B class is full\n", 4, 16, 0},
    {"ReserveNoClass", "TRAIN", 0, 0, 0, true, 'D',
     "\nERROR: There is not any class with such a name\n", 0, 0, 0},
    {"ReserveDigit", "TRAIN", 0, 0, 0, true, '1',
     "\nERROR: There is not any class with such a name\n", 0, 0, 0},
    {"CancelA", "TRAIN", 2, 0, 0, false, 'a', "\nYour reservation was canceled\n", 1, 0, 0},
    {"CancelC", "BOAT", 0, 0, 24, false, 'C', "\nYour reservation was canceled\n", 0, 0, 23},
    {"CancelEmptyB", "BOAT", 0, 0, 3, false, 'B', "\nThe B class is empty\n", 0, 0, 3},
    {"CancelNoClass", "BOAT", 1, 1, 1, false, 'd',
     "\nERROR: There is not any class with such a name\n", 1, 1, 1},
    // Counts that only a damaged file holds: beyond the capacity a class is
    // full, below zero it is empty, and neither keeps moving.
    {"ReserveBeyondCapacity", "TRAIN", 9, 0, 0, true, 'A',
     "\nThe A class is full\nThere is some room in B class\n", 9, 0, 0},
    {"OtherClassBeyondCapacityDoesNotMatter", "TRAIN", 0, 0, 5, true, 'A',
     "\nYour reservation was registered\n", 1, 0, 5},
    {"RoomCheckBeyondCapacity", "TRAIN", 6, 13, 0, true, 'a', "\nThe A class is full\n", 6, 13, 0},
    {"ReserveAtMaximum", "TRAIN", INT_MAX, 0, 0, true, 'A',
     "\nThe A class is full\nThere is some room in B class\n", INT_MAX, 0, 0},
    {"CancelNegative", "TRAIN", -1, 0, 0, false, 'A', "\nThe A class is empty\n", -1, 0, 0},
    {"CancelAtMinimum", "TRAIN", INT_MIN, 0, 0, false, 'A', "\nThe A class is empty\n", INT_MIN, 0,
     0},
};

// ctest lists a case by its name rather than by its bytes.
void PrintTo(const SeatCase& c, std::ostream* out) { *out << c.name; }

class SeatOperation : public testing::TestWithParam<SeatCase> {};

TEST_P(SeatOperation, PrintsAndCountsExactly) {
  const SeatCase& c = GetParam();
  // The constructor takes only the reserved counts; the capacities follow from the system name.
  Route route("PATRA-ATHINA", c.system, c.reservedA, c.reservedB, c.reservedC);
  // Starts at a value that the call is not expected to return, so the 0 checked below must come
  // from the call.
  int result = -1;
  EXPECT_EQ(printed([&] { result = c.reserve ? route.reserve(c.letter) : route.cancel(c.letter); }),
            c.output);
  // Refusals and unknown letters return 0 just as successes do, so only the message and the counts
  // tell them apart.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(field(route, fixtures::reservedA), c.afterA);
  EXPECT_EQ(field(route, fixtures::reservedB), c.afterB);
  EXPECT_EQ(field(route, fixtures::reservedC), c.afterC);
}

// GoogleTest builds the test names from these strings, so a new row needs a unique name without
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SeatOperation, testing::ValuesIn(kSeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Repeats the call on one object, so the count has to carry over from 0 to 12 before the
// thirteenth request is refused.
TEST(RouteSeats, TwelveTrainBSeatsThenFull) {
  Route route("PATRA-ATHINA", "TRAIN", 0, 0, 0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(printed([&] { route.reserve('B'); }), "\nYour reservation was registered\n");
  }
  EXPECT_EQ(printed([&] { route.reserve('B'); }),
            "\nThe B class is full\nThere is some room in A class\n");
}

// Both classes start with room, 3 of 10 and 7 of 24, so each reservation succeeds and the
// cancellation takes back exactly that seat.
TEST(RouteSeats, ReserveThenCancelRestoresTheBytes) {
  Route route("PATRA-VENETIA", "BOAT", 0, 3, 7);
  const std::string before = bytesOf(route);
  for (char letter : {'B', 'c'}) {
    // The text is dropped here; capturing it merely keeps the messages out of the test's own
    // output.
    printed([&] {
      route.reserve(letter);
      route.cancel(letter);
    });
    EXPECT_EQ(bytesOf(route), before);
  }
}

// The total is 6 + 12 + 0 = 18, less 2 reserved gives 16, and class A keeps 6 - 2 = 4. The blanks
// before each number are fixed, so a wider figure such as 12 shifts the rest of its row.
TEST(RouteStatus, TrainWithTwoAReserved) {
  Route route("PATRA-ATHINA", "TRAIN", 2, 0, 0);
  EXPECT_EQ(printed([&] { route.printStatus(); }),
            "\n\n====================TRAIN======================\n"
            "ROUTE             PATRA-ATHINA\n"
            "TOTAL SEATS       18\n"
            "RESERVED SEATS    2\n"
            "AVAILABLE SEATS   16\n"
            "--------------------RESERVED--------------------\n"
            "        A CLASS     B CLASS     C CLASS\n"
            "           2           0           0\n"
            "--------------------AVAILABLE-------------------\n"
            "        A CLASS     B CLASS     C CLASS\n"
            "           4           12           0\n"
            "================================================\n\n");
}

// Sums and differences must be formed in more than 32 bits. The total is 3 * 2147483647 =
// 6442450941, the reserved sum is 2 * -2147483648 - 5 = -4294967301, and their difference is
// 10737418242. Even a single class overflows: 2147483647 + 2147483648 = 4294967295.
TEST(RouteStatus, ExtremeCountsPrintTheTrueFigures) {
  std::string bytes = bytesOf(Route("X", "TRAIN", 0, 0, 0));
  fixtures::putInt32(bytes, fixtures::reservedA, INT_MIN);
  fixtures::putInt32(bytes, fixtures::reservedB, INT_MIN);
  fixtures::putInt32(bytes, fixtures::reservedC, -5);
  fixtures::putInt32(bytes, fixtures::seatsA, INT_MAX);
  fixtures::putInt32(bytes, fixtures::seatsB, INT_MAX);
  fixtures::putInt32(bytes, fixtures::seatsC, INT_MAX);
  // The constructor would set the seats from the name TRAIN, so these capacities can only arrive
  // as bytes.
  const Route route = fromBytes(bytes);
  const std::string output = printed([&] { route.printStatus(); });
  EXPECT_NE(output.find("TOTAL SEATS       6442450941\n"), std::string::npos) << output;
  EXPECT_NE(output.find("RESERVED SEATS    -4294967301\n"), std::string::npos) << output;
  EXPECT_NE(output.find("AVAILABLE SEATS   10737418242\n"), std::string::npos) << output;
  EXPECT_NE(output.find("           -2147483648           -2147483648           -5\n"),
            std::string::npos);
  EXPECT_NE(output.find("           4294967295           4294967295           2147483652\n"),
            std::string::npos);
}

}  // namespace
