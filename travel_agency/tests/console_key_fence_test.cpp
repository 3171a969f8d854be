// The fence of the console keys, statement by statement on a real server:
// the store's own change and settlement, run by the test's sessions in
// every order that a lost connection can leave them in, each held on
// purpose where the order needs it. The settlement says "committed"
// exactly when the change is committed, and a change it said was not can
// never commit after it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "console_keys.h"
#include "database_fixtures.h"
#include "routes_sql.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

// Train route 3, whose class A has 6 seats.
constexpr int kSlot = 2;

class ConsoleKeyFence : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
    test_support::execute(conninfo(), "INSERT INTO console_keys (console, key) VALUES ('" +
                                          console_ + "', '" + previous_ + "')");
  }

  // A session with the store's change, its key writes and the settlement
  // prepared.
  std::unique_ptr<test_support::Session> session() {
    auto made = std::make_unique<test_support::Session>(conninfo());
    made->execute(std::string("PREPARE change_seats AS ") + sql::seatChangeOf(kSlot, {1, 0, 0}).sql);
    made->execute(std::string("PREPARE key_then_refused_row AS ") + sql::kWriteKeyThenRefusedRow);
    made->execute(std::string("PREPARE key_then_row AS ") + sql::kWriteKeyThenRow);
    made->execute(std::string("PREPARE settle AS ") + sql::kSettleKey);
    return made;
  }

  static std::string execution(const char* name, const std::vector<std::string>& parameters) {
    std::string text = std::string("EXECUTE ") + name + "(";
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      text += (k == 0 ? "'" : ", '") + parameters[k] + "'";
    }
    return text + ")";
  }
  // A reservation in class A: the seats' statement, and then the key's.
  std::string seatsChange() const {
    return execution("change_seats", sql::seatChangeOf(kSlot, {1, 0, 0}).parameters);
  }
  std::string keyWrite(const char* form = "key_then_refused_row") const {
    return execution(form, sql::parametersOfKeyAfterChange(kSlot, {key_, previous_, console_}));
  }
  // Both in one transaction, as the store's batch sends them: no row where
  // the change was made, the route's row where it was refused.
  std::string change() const { return seatsChange() + "; " + keyWrite(); }
  // The settlement of the key, with its fence: "t" where it was committed.
  std::string settlement() const {
    return "EXECUTE settle('" + console_ + "', '" + key_ + "', '" + fence_ + "')";
  }

  // The statement run on the session beside the test: what it gave, or
  // the server's message.
  static std::future<std::string> runBeside(test_support::Session& on, std::string statement) {
    return std::async(std::launch::async, [&on, statement] {
      try {
        const test_support::Rows rows = on.query(statement);
        return rows.empty() ? std::string("no row") : rows[0][0];
      } catch (const test_support::PostgresError& error) {
        return std::string(error.what());
      }
    });
  }
  static std::string pidOf(test_support::Session& session) {
    return session.query("SELECT pg_backend_pid()")[0][0];
  }
  // Whether the session waits, for wait_event_type Lock or the given event.
  bool waitsFor(const std::string& pid, const std::string& condition) {
    return waitUntil(
        [&] {
          return test_support::query(conninfo(),
                                     "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                                         " AND " + condition)[0][0] == "1";
        },
        10s);
  }

  std::string counts() { return reservedCounts()[kSlot]; }
  std::string rowKey() {
    return test_support::query(conninfo(), "SELECT key FROM console_keys WHERE console = '" +
                                               console_ + "'")[0][0];
  }

  const std::string console_ = sql::newKey();
  const std::string previous_ = sql::newKey();
  const std::string key_ = sql::newKey();
  const std::string fence_ = sql::newKey();
};

const char* const kFenced = "null value in column \"key\"";
const char* const kLockWait = "wait_event_type = 'Lock'";

// Committed before the settlement: found, and the row keeps the key.
TEST_F(ConsoleKeyFence, CommittedIsFoundCommitted) {
  auto changer = session();
  auto settler = session();
  EXPECT_TRUE(changer->query(change()).empty());
  EXPECT_EQ(settler->query(settlement())[0][0], "t");
  EXPECT_EQ(counts(), "1 0 0");
  EXPECT_EQ(rowKey(), key_);
}

// Not yet arrived when the settlement runs: fenced, and when it arrives it
// breaks the row's NOT NULL and rolls back whole.
TEST_F(ConsoleKeyFence, ArrivingAfterTheSettlementIsRefusedWhole) {
  auto changer = session();
  auto settler = session();
  EXPECT_EQ(settler->query(settlement())[0][0], "f");
  EXPECT_THROW(
      {
        try {
          changer->query(change());
        } catch (const test_support::PostgresError& refused) {
          EXPECT_NE(std::string(refused.what()).find(kFenced), std::string::npos)
              << refused.what();
          throw;
        }
      },
      test_support::PostgresError);
  EXPECT_EQ(counts(), "0 0 0");
  EXPECT_EQ(rowKey(), fence_);
}

// Blocked on the route row (another session holds its lock) when the
// settlement runs: the settlement does not wait for it, fences it, and it
// fails once the row is free.
TEST_F(ConsoleKeyFence, BlockedOnTheRouteRowIsFenced) {
  auto changer = session();
  auto settler = session();
  const std::string changerPid = pidOf(*changer);
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  std::future<std::string> changed = runBeside(*changer, change());
  ASSERT_TRUE(waitsFor(changerPid, kLockWait));
  EXPECT_EQ(settler->query(settlement())[0][0], "f");
  holder.execute("COMMIT");
  EXPECT_NE(changed.get().find(kFenced), std::string::npos);
  EXPECT_EQ(counts(), "0 0 0");
  EXPECT_EQ(rowKey(), fence_);
}

// Blocked after its key's write (its transaction open) when the settlement
// runs: the settlement waits for it, and tells how it ended.
struct HeldEnding {
  const char* name;
  bool kill;
  const char* ending;  // run on the change's session, where not killed
  const char* settled;
  const char* countsAfter;
};
std::ostream& operator<<(std::ostream& out, const HeldEnding& c) { return out << c.name; }
const HeldEnding kHeldEndings[] = {
    {"Committed", false, "COMMIT", "t", "1 0 0"},
    {"RolledBack", false, "ROLLBACK", "f", "0 0 0"},
    {"Killed", true, "", "f", "0 0 0"},
};

class AfterItsKeysWrite : public ConsoleKeyFence, public testing::WithParamInterface<HeldEnding> {};

TEST_P(AfterItsKeysWrite, IsWaitedForAndToldAsItEnded) {
  const HeldEnding& c = GetParam();
  auto changer = session();
  auto settler = session();
  const std::string settlerPid = pidOf(*settler);
  changer->execute("BEGIN");
  ASSERT_TRUE(changer->query(change()).empty());
  std::future<std::string> settled = runBeside(*settler, settlement());
  ASSERT_TRUE(waitsFor(settlerPid, kLockWait));
  if (c.kill) {
    test_support::execute(conninfo(),
                          "SELECT pg_terminate_backend(" + pidOf(*changer) + ", 10000)");
  } else {
    changer->execute(c.ending);
  }
  EXPECT_EQ(settled.get(), c.settled);
  EXPECT_EQ(counts(), c.countsAfter);
  EXPECT_EQ(rowKey(), *c.settled == 't' ? key_ : fence_);
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterItsKeysWrite, testing::ValuesIn(kHeldEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Committed and waiting for a synchronous standby that is stopped: it
// still holds its row, so the settlement waits for it; once the change's
// wait is cancelled (as the console's bound does) it is committed here and
// found so, and the settlement's own commit then waits for the standby,
// which so confirms the change with it.
TEST_F(ConsoleKeyFence, WaitingForAStoppedStandbyIsWaitedFor) {
  auto changer = session();
  auto settler = session();
  const std::string changerPid = pidOf(*changer);
  const std::string settlerPid = pidOf(*settler);
  test_support::execute(conninfo(),
                        "ALTER SYSTEM SET synchronous_standby_names = 'stopped_standby'");
  test_support::execute(conninfo(), "SELECT pg_reload_conf()");
  // Each session reads the new setting between its statements, once the
  // server has signalled it.
  for (test_support::Session* each : {changer.get(), settler.get()}) {
    ASSERT_TRUE(waitUntil(
        [&] { return each->query("SHOW synchronous_standby_names")[0][0] == "stopped_standby"; },
        10s));
  }
  std::future<std::string> changed = runBeside(*changer, change());
  ASSERT_TRUE(waitsFor(changerPid, "wait_event = 'SyncRep'"));
  std::future<std::string> settled = runBeside(*settler, settlement());
  ASSERT_TRUE(waitsFor(settlerPid, kLockWait));
  test_support::execute(conninfo(), "SELECT pg_cancel_backend(" + changerPid + ")");
  EXPECT_EQ(changed.get(), "no row");
  EXPECT_TRUE(waitsFor(settlerPid, "wait_event = 'SyncRep'"));
  test_support::execute(conninfo(), "ALTER SYSTEM RESET synchronous_standby_names");
  test_support::execute(conninfo(), "SELECT pg_reload_conf()");
  EXPECT_EQ(settled.get(), "t");
  EXPECT_EQ(counts(), "1 0 0");
}

// A change refused (a full class) writes nothing, not even a transaction
// id, so its commit flushes nothing; it answers with the row that tells
// why. Its settlement, whether its answer was lost or it arrives after
// the settlement, finds it not committed, and nothing is ever sold.
TEST_F(ConsoleKeyFence, RefusedWhoseAnswerWasLostIsNotCommitted) {
  test_support::execute(conninfo(), "UPDATE routes SET reserved_a = 6 WHERE slot = 2");
  auto changer = session();
  auto settler = session();
  changer->execute("BEGIN");
  const test_support::Rows refused = changer->query(change());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], (std::vector<std::string>{"2", "TRAIN", "ATHINA-THESSALONIKH", "6", "0",
                                                  "0", "6", "12", "0"}));
  EXPECT_EQ(changer->query("SELECT pg_current_xact_id_if_assigned() IS NULL")[0][0], "t");
  changer->execute("COMMIT");
  EXPECT_EQ(settler->query(settlement())[0][0], "f");
  EXPECT_EQ(counts(), "6 0 0");
  EXPECT_EQ(rowKey(), fence_);
}

TEST_F(ConsoleKeyFence, RefusedArrivingAfterTheSettlementChangesNothing) {
  test_support::execute(conninfo(), "UPDATE routes SET reserved_a = 6 WHERE slot = 2");
  auto changer = session();
  auto settler = session();
  EXPECT_EQ(settler->query(settlement())[0][0], "f");
  EXPECT_EQ(changer->query(change())[0][0], "2");  // the row, refused
  EXPECT_EQ(counts(), "6 0 0");
  EXPECT_EQ(rowKey(), fence_);
}

// A settlement sent again (its answer lost) tells the same, and a console
// whose row is missing (its first change never committed) is fenced by a
// row made for it, which the answer says.
TEST_F(ConsoleKeyFence, SettlementSentAgainOrWithoutARowTellsTheSame) {
  auto settler = session();
  // Not committed, on the row that was there.
  const std::vector<std::string> onTheRow{"f", "f"};
  EXPECT_EQ(settler->query(settlement())[0], onTheRow);
  EXPECT_EQ(settler->query(settlement())[0], onTheRow);
  EXPECT_EQ(rowKey(), fence_);
  test_support::execute(conninfo(), "DELETE FROM console_keys");
  // Not committed, on a row that the settlement made.
  EXPECT_EQ(settler->query(settlement())[0], (std::vector<std::string>{"f", "t"}));
  EXPECT_EQ(rowKey(), fence_);
  auto changer = session();
  EXPECT_NE(runBeside(*changer, change()).get().find(kFenced), std::string::npos);
  EXPECT_EQ(counts(), "0 0 0");
}

// Each form of the seats' statement moves what the change says, and only
// within every class's bounds, before and after: train route 3 has 6, 12
// and 0 seats.
TEST_F(ConsoleKeyFence, SeatsStatementMovesOnlyWithinTheBounds) {
  struct Case {
    seat_decisions::CountChange change;
    const char* before;
    const char* after;  // as before where refused
  };
  const Case cases[] = {
      {{1, 0, 0}, "0 0 0", "1 0 0"},    {{0, 1, 0}, "0 0 0", "0 1 0"},
      {{-1, 0, 0}, "1 0 0", "0 0 0"},   {{0, -1, 0}, "0 1 0", "0 0 0"},
      {{1, 0, 0}, "6 0 0", "6 0 0"},    {{0, 0, 1}, "0 0 0", "0 0 0"},
      {{-1, 0, 0}, "0 0 0", "0 0 0"},   {{0, 1, 0}, "0 13 0", "0 13 0"},
      {{1, 0, 0}, "0 -1 0", "0 -1 0"},  {{1, 1, 0}, "0 0 0", "1 1 0"},
      {{1, -1, 0}, "0 0 0", "0 0 0"},
  };
  test_support::execute(conninfo(),
                        "ALTER TABLE routes DROP CONSTRAINT routes_reserved_a,"
                        " DROP CONSTRAINT routes_reserved_b");
  test_support::Session changer(conninfo());
  for (const Case& c : cases) {
    const sql::SeatChangeStatement seats = sql::seatChangeOf(kSlot, c.change);
    SCOPED_TRACE(seats.sql);
    SCOPED_TRACE(c.before);
    std::string counts = c.before;
    const std::size_t first = counts.find(' ');
    const std::size_t second = counts.find(' ', first + 1);
    test_support::execute(conninfo(), "UPDATE routes SET reserved_a = " + counts.substr(0, first) +
                                          ", reserved_b = " +
                                          counts.substr(first + 1, second - first - 1) +
                                          ", reserved_c = " + counts.substr(second + 1) +
                                          " WHERE slot = 2");
    changer.execute("DEALLOCATE ALL");
    changer.execute(std::string("PREPARE seats AS ") + seats.sql);
    changer.execute(execution("seats", seats.parameters));
    EXPECT_EQ(this->counts(), c.after);
  }
}

// Fenced between the route's change and the key's write (the two
// statements of one transaction): the key's write breaks the NOT NULL,
// and the route's change goes back with it.
TEST_F(ConsoleKeyFence, FencedBetweenTheSeatsAndTheKeyIsRefusedWhole) {
  auto changer = session();
  auto settler = session();
  changer->execute("BEGIN");
  changer->execute(seatsChange());
  EXPECT_EQ(settler->query(settlement())[0][0], "f");
  EXPECT_THROW(changer->query(keyWrite()), test_support::PostgresError);
  changer->execute("ROLLBACK");
  EXPECT_EQ(counts(), "0 0 0");
  EXPECT_EQ(rowKey(), fence_);
}

// The key is written where the route's row changed in the transaction,
// and only there: not for a refused change in a transaction that has
// locked or written before it (the store's change under the row's lock,
// or a trigger's write), which would be settled as a sale made.
struct EarlierStatement {
  const char* name;
  const char* sql;
};
std::ostream& operator<<(std::ostream& out, const EarlierStatement& c) { return out << c.name; }
const EarlierStatement kEarlierStatements[] = {
    {"RowLocked", "SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE"},
    {"IdTaken", "SELECT pg_current_xact_id()"},
};

class AfterAnEarlierStatement : public ConsoleKeyFence,
                                public testing::WithParamInterface<EarlierStatement> {};

TEST_P(AfterAnEarlierStatement, KeyIsWrittenOnlyWhereTheRouteRowChanged) {
  auto changer = session();
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "refused" : "made");
    if (full) test_support::execute(conninfo(), "UPDATE routes SET reserved_a = 6 WHERE slot = 2");
    else test_support::execute(conninfo(), "UPDATE routes SET reserved_a = 0 WHERE slot = 2");
    changer->execute("BEGIN");
    changer->execute(GetParam().sql);
    changer->execute(seatsChange());
    // The row, in both forms: the refused one's alone needs the change to
    // be the first write, and gives none here.
    EXPECT_EQ(changer->query(keyWrite("key_then_row"))[0][3], full ? "6" : "1");
    changer->execute("COMMIT");
    EXPECT_EQ(rowKey(), full ? previous_ : key_);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterAnEarlierStatement, testing::ValuesIn(kEarlierStatements),
                         [](const auto& info) { return std::string(info.param.name); });

// A process that a fork made draws keys of its own, not its parent's next
// ones, which would be settled as the parent's changes.
TEST(ConsoleKeyDraws, ForkedProcessDrawsKeysOfItsOwn) {
  sql::newKey();  // the generator seeded in this process
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string key = sql::newKey();
    const bool written = ::write(pipe[1], key.data(), key.size()) == ssize_t(key.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe[1]);
  char childsKey[36];
  ASSERT_EQ(::read(pipe[0], childsKey, sizeof childsKey), ssize_t(sizeof childsKey));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_NE(std::string(childsKey, sizeof childsKey), sql::newKey());
}

}  // namespace
