// A record's values and its bytes: what the database's columns hold must
// make exactly the bytes that the reservation file holds, and back.
#include "record_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "Route.h"
#include "fixtures.h"
#include "initial_records.h"
#include "seat_decisions.h"

using namespace record_fields;
using initial_records::initialRecords;
using initial_records::placeholderRecord;

using namespace fixtures;

namespace {

std::string bytesOf(const Route& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The reset's records, made from the route table, are the file's bytes.
TEST(RecordFields, InitialRecordsAreTheResetImage) {
  std::string image;
  for (const Route& record : initialRecords()) image += bytesOf(record);
  EXPECT_EQ(image, kReset);
}

TEST(RecordFields, ValuesOfARecordAndTheRecordOfValues) {
  // Slot 6 of a file with 3 B seats and 24 C seats taken on the route.
  std::string slot6 = kReset.substr(6 * kRecordSize, kRecordSize);
  putInt32(slot6, reservedB, 3);
  putInt32(slot6, reservedC, 24);
  Route record = initialRecords()[6];
  std::memcpy(&record, slot6.data(), sizeof record);

  const RecordFields fields = fieldsOf(record);
  EXPECT_EQ(fields, (RecordFields{0, 3, 24, 0, 10, 24, "BOAT", "PATRA-VENETIA"}));
  const std::optional<Route> rebuilt = recordOf(fields);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(bytesOf(*rebuilt), slot6);
}

// The bytes after a name's terminator carry no meaning: they are not part
// of the values, and a record made from values holds zeros there.
TEST(RecordFields, BytesAfterATerminatorAreNotValues) {
  std::string slot0 = kReset.substr(0, kRecordSize);
  putText(slot0, routeName, 22, "PATRA-ATHINA");
  slot0[routeName + 15] = 'x';
  Route record = initialRecords()[0];
  std::memcpy(&record, slot0.data(), sizeof record);
  EXPECT_EQ(fieldsOf(record).route, "PATRA-ATHINA");
  EXPECT_EQ(bytesOf(*recordOf(fieldsOf(record))), kReset.substr(0, kRecordSize));
}

struct NameCase {
  const char* name;
  std::string system;
  std::string route;
  bool fits;
};

TEST(RecordFields, NamesMustFitWithTheirTerminator) {
  const NameCase cases[] = {
      {"LongestBoth", std::string(9, 'S'), std::string(21, 'R'), true},
      {"EmptyBoth", "", "", true},
      {"SystemOneTooLong", std::string(10, 'S'), "PATRA-ATHINA", false},
      {"RouteOneTooLong", "TRAIN", std::string(22, 'R'), false},
      {"ZeroByteInside", "TRAIN", std::string("PATRA\0ATHINA", 12), false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordFields fields{1, 2, 3, 6, 12, 0, c.system, c.route};
    const std::optional<Route> record = recordOf(fields);
    ASSERT_EQ(record.has_value(), c.fits);
    if (record) {
      EXPECT_EQ(fieldsOf(*record), fields);
    }
  }
}

TEST(RecordFields, CountsWithinCapacity) {
  struct Case {
    RecordFields fields;
    bool within;
  };
  const Case cases[] = {
      {{0, 0, 0, 6, 12, 0, "TRAIN", "x"}, true},    {{6, 12, 0, 6, 12, 0, "TRAIN", "x"}, true},
      {{7, 0, 0, 6, 12, 0, "TRAIN", "x"}, false},   {{0, 13, 0, 6, 12, 0, "TRAIN", "x"}, false},
      {{0, 0, 1, 6, 12, 0, "TRAIN", "x"}, false},   {{-1, 0, 0, 6, 12, 0, "TRAIN", "x"}, false},
      {{0, 0, -1, 0, 0, 0, "UNKNOWN", "x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fields.reservedA) + " " +
                 testing::PrintToString(c.fields.reservedB) + " " +
                 testing::PrintToString(c.fields.reservedC));
    EXPECT_EQ(countsWithinCapacity(c.fields), c.within);
  }
}

// What the database store sends the server: the count that the record's
// operation moves, whichever way the letter is written, and nothing for a
// letter that names no class.
TEST(SeatOperationChange, IsTheCountThatTheRecordMoves) {
  struct Case {
    int (Route::*decide)(char);
    char letter;
    seat_decisions::CountChange change;
  };
  const Case cases[] = {
      {&Route::reserve, 'A', {1, 0, 0}}, {&Route::reserve, 'b', {0, 1, 0}},
      {&Route::reserve, 'C', {0, 0, 1}}, {&Route::cancel, 'a', {-1, 0, 0}},
      {&Route::cancel, 'B', {0, -1, 0}}, {&Route::cancel, 'c', {0, 0, -1}},
      {&Route::reserve, 'D', {0, 0, 0}}, {&Route::cancel, '1', {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.decide == &Route::reserve ? "reserve " : "cancel ") + c.letter);
    const seat_decisions::CountChange change = seat_decisions::countChangeOf({c.decide, c.letter});
    EXPECT_EQ(change, c.change);
  }
}

// The one check of a record against the route table, for the import and
// for the database's rows: said in the route table's words only.
TEST(RouteTableCheck, NamesWhatDiffersFromTheRouteTable) {
  struct Case {
    const char* name;
    int slot;
    RecordFields fields;
    std::optional<std::string> difference;
  };
  const Case cases[] = {
      {"TheRoute", 6, {0, 3, 24, 0, 10, 24, "BOAT", "PATRA-VENETIA"}, std::nullopt},
      {"Renamed",
       6,
       {0, 0, 0, 0, 10, 24, "BOAT", "PATRA-KERKYRA"},
       "is not the route PATRA-VENETIA of BOAT"},
      {"AnotherSystem",
       2,
       {0, 0, 0, 4, 16, 0, "AIRPLANE", "ATHINA-THESSALONIKH"},
       "is not the route ATHINA-THESSALONIKH of TRAIN"},
      {"EscapeInTheName",
       0,
       {0, 0, 0, 6, 12, 0, "TRAIN", "\x1b]0;x\x07PATRA-ATHINA"},
       "is not the route PATRA-ATHINA of TRAIN"},
      {"CapacityRaised",
       0,
       {0, 0, 0, 100, 12, 0, "TRAIN", "PATRA-ATHINA"},
       "holds capacities other than those of TRAIN"},
      {"CountAboveCapacity",
       11,
       {5, 0, 0, 4, 16, 0, "AIRPLANE", "ATHINA-N.YORK"},
       "holds a count outside its class's capacity"},
      {"NegativeCount",
       5,
       {0, -1, 0, 0, 10, 24, "BOAT", "PATRA-ANKONA"},
       "holds a count outside its class's capacity"},
      {"BeyondTheTable",
       12,
       {0, 0, 0, 0, 10, 24, "BOAT", "PATRA-ANKONA"},
       "lies beyond the route table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(differenceFromRouteTable(c.fields, c.slot), c.difference);
  }
}

}  // namespace
