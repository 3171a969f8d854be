// The two servers under a failover manager, as an agency runs them: the
// monitor and two nodes of pg_auto_failover at its default settings, each
// on a machine of the test's own, and consoles on an office's machine that
// connect as the manager tells offices to. Whether the manager replaces a
// lost primary or hands the primary over as planned, every console goes
// on, none leaves a change in doubt, and the new primary holds exactly the
// changes the consoles printed.
#include "failover_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "selling_through.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kConsoles = std::size(kSellingTargets);

class UnderFailoverManager : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = test_support::FailoverManager::unavailable()) {
      GTEST_SKIP() << *why;
    }
    manager_.emplace();
    const test_support::RunResult reset =
        test_support::run(console(), office().folder(), "5 4y\n", 60s);
    ASSERT_EQ(reset.exitStatus, 0) << reset.output << reset.errors;
  }

  test_support::FailoverManager& manager() { return *manager_; }
  test_support::Machine& office() { return manager_->office(); }

  // A console on the office's machine, with the connection string that the
  // manager gives the offices.
  test_support::Command console() {
    test_support::Command command;
    command.arguments =
        office().inside({TRAVEL_AGENCY_BINARY, "--database", manager_->officeConninfo()});
    command.environment = {"HOME=" + office().folder().string(), "PGUSER=postgres"};
    return command;
  }

  // Consoles on the office's machine that sell through the event
  // (selling_through.h); returns what each console said. Where the manager
  // ran the old primary without its synchronous standby during the event
  // (promiseBroken_), the consoles are not held to going on.
  std::vector<Sold> sellThrough(const std::function<void()>& event) {
    const std::size_t before = waitPrimaryAssignments();
    SoldThrough through = fixtures::sellThrough(
        [&] { return std::make_unique<test_support::RunningProgram>(console(), office().folder()); },
        kConsoles, event, [&] {
          return waitPrimaryAssignments() > before
                     ? std::string("the manager made the old primary wait_primary (synchronous "
                                   "replication off) during the event, its own fault: changes "
                                   "it confirmed alone are not on the new primary")
                     : std::string();
        });
    waited_ = through.waited;
    promiseBroken_ = through.promiseBroken;
    return through.sold;
  }

  // How often the monitor has sent the old primary (db1) to wait_primary,
  // where its keeper turns synchronous replication off: as its log says.
  // During a switchover the manager may do so while it promotes the
  // standby, and then the old primary confirms commits that the new one
  // never gets, which no client is told of.
  std::size_t waitPrimaryAssignments() {
    std::string log;
    try {
      log = test_support::readFile(manager_->node(0).folder() / "pg_autoctl.log");
    } catch (const std::exception&) {
      return 0;
    }
    return occurrences(log, "Monitor assigned new state \"wait_primary\"");
  }

  // Each console's class on the primary holds exactly what the console
  // printed. The primary is read as the monitor reports it, in a state
  // that it has reached (primary, or wait_primary without its standby): a
  // node read while the manager makes it a standby again shows only what it
  // has replayed, which is not the tally of what was committed. A primary
  // other than the new one (the manager moved it again, under load) is
  // named, not taken for a lost change.
  void expectExactlyWhatWasPrinted(const std::vector<Sold>& sold, int newPrimary) {
    int primary = -1;
    for (const auto end = std::chrono::steady_clock::now() + 180s;
         primary < 0 && std::chrono::steady_clock::now() < end;) {
      for (int node = 0; node < 2 && primary < 0; ++node) {
        if (manager_->waitForNewPrimary(node, 1s)) primary = node;
      }
    }
    ASSERT_GE(primary, 0) << "no primary:\n" << manager_->report();
    SCOPED_TRACE(primary == newPrimary ? std::string("on the new primary")
                                       : "on db" + std::to_string(primary + 1) +
                                             ", which the manager made the primary again");
    for (std::size_t c = 0; c < kConsoles; ++c) {
      const SellingTarget& target = sellingTargetOf(c);
      SCOPED_TRACE(std::string("boat route and class ") + target.answers);
      EXPECT_EQ(sold[c].inDoubt, 0);
      const test_support::Rows stored =
          test_support::query(manager_->nodeConninfo(primary), soldSeatsOf(target));
      EXPECT_EQ(std::stoi(stored.at(0).at(0)), sold[c].reported) << manager_->report();
    }
  }

  // How many consoles said on standard error that they waited.
  int waited_ = 0;
  // Why the servers did not keep their promise during the event, if they
  // did not; the test then skips, naming it.
  std::string promiseBroken_;

 private:
  std::optional<test_support::FailoverManager> manager_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The primary's machine lost to the network, its processes running on
// unheard: at the manager's default timeouts the monitor gives up on it
// after about 20 s and promotes the standby some 30 s later.
TEST_F(UnderFailoverManager, PrimaryMachineLostAtDefaultTimeouts) {
  ASSERT_EQ(manager().primary(), 0);
  std::chrono::steady_clock::time_point lost;
  const std::vector<Sold> sold = sellThrough([&] {
    lost = std::chrono::steady_clock::now();
    manager().node(0).cutOff();
    ASSERT_TRUE(manager().waitForNewPrimary(1, 240s)) << manager().report();
    std::printf("failover: db2 takes writes %.1f s after db1's machine was lost\n",
                secondsSince(lost));
  });
  if (!promiseBroken_.empty()) GTEST_SKIP() << promiseBroken_;
  expectExactlyWhatWasPrinted(sold, 1);
  // Every console was busy when the primary went: each waited, and said so.
  EXPECT_EQ(waited_, int(kConsoles));
}

// pg_autoctl perform switchover: the primary hands over to its standby,
// the gentlest failover there is.
TEST_F(UnderFailoverManager, PlannedSwitchover) {
  ASSERT_EQ(manager().primary(), 0);
  const std::vector<Sold> sold = sellThrough([&] {
    const auto start = std::chrono::steady_clock::now();
    manager().performSwitchover();
    ASSERT_TRUE(manager().waitForNewPrimary(1, 120s)) << manager().report();
    std::printf("switchover: db2 takes writes %.1f s after pg_autoctl perform switchover began\n",
                secondsSince(start));
  });
  if (!promiseBroken_.empty()) GTEST_SKIP() << promiseBroken_;
  expectExactlyWhatWasPrinted(sold, 1);
}

// The same switchover, its old primary's keeper late: pg_autoctl on db1
// stopped (SIGSTOP) for longer than the monitor's demote timeout, as on a
// machine too loaded to run it, while db1's server goes on as the primary.
// The monitor promotes db2 after the timeout; db1's server takes changes
// until its keeper, back, stops it. No change that a console printed may
// be missing on the new primary.
TEST_F(UnderFailoverManager, SwitchoverWithALateOldPrimaryKeeper) {
  ASSERT_EQ(manager().primary(), 0);
  // The keeper's processes on db1's machine alone, by their ids.
  const auto signalKeeper = [&](const char* signal) {
    const test_support::RunResult result = manager().node(0).shell(
        std::string("me=$(readlink /proc/self/ns/net)\n"
                    "for p in /proc/[0-9]*; do\n"
                    "  [ \"$(readlink $p/ns/net 2>/dev/null)\" = \"$me\" ] || continue\n"
                    "  [ \"$(cat $p/comm 2>/dev/null)\" = pg_autoctl ] && kill -") +
        signal +
        " ${p#/proc/}\n"
        "done\n"
        "true");
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
  };
  const std::vector<Sold> sold = sellThrough([&] {
    const auto start = std::chrono::steady_clock::now();
    signalKeeper("STOP");
    std::thread late([&] {
      std::this_thread::sleep_for(40s);
      signalKeeper("CONT");
    });
    try {
      manager().performSwitchover();
    } catch (const std::exception& failure) {
      std::printf("pg_autoctl perform switchover: %s\n", failure.what());
    }
    late.join();
    ASSERT_TRUE(manager().waitForNewPrimary(1, 180s)) << manager().report();
    std::printf("late keeper: db2 takes writes %.1f s after the switchover began\n",
                secondsSince(start));
  });
  if (!promiseBroken_.empty()) GTEST_SKIP() << promiseBroken_;
  expectExactlyWhatWasPrinted(sold, 1);
}

}  // namespace
