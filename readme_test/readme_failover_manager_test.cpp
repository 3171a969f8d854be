// Follows docs/failover_manager.md as it stands, read from the page: each
// shell block on the machine that its first line names, line by line, on
// machines of the test's own (as readme_standby_test.cpp makes them). The
// lines that install packages are left out (the test skips where the
// packages are missing), and those that act on systemd, which does not run
// in a machine of the test's: for each "pg_autoctl show systemd" the test
// runs the service's own command, pg_autoctl run, as the postgres user.
// db1 starts as docs/offices.md leaves it, with seats sold: the page moves
// them (its export and import), and they are there after the switchover;
// an office's console sells before and after the page's switchover.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "failover_manager.h"
#include "machines.h"
#include "page_blocks.h"
#include "page_machines.h"
#include "postgres_client.h"
#include "process.h"

#ifndef FAILOVER_MANAGER_PAGE
#error "FAILOVER_MANAGER_PAGE: the page on a failover manager that is followed"
#endif

namespace {

using namespace std::chrono_literals;
using namespace fixtures;
using page_blocks::Block;

const char* const kHosts =
    "192.0.2.5 monitor.agency.example\n192.0.2.10 db1.agency.example db.agency.example\n"
    "192.0.2.20 db2.agency.example\n";
using page_machines::kOfficePasswords;

// The word after the option in the line.
std::string valueOf(const std::string& line, const std::string& option) {
  const std::size_t from = line.find(option + " ") + option.size() + 1;
  return line.substr(from, line.find(' ', from) - from);
}

class ReadmeFailoverManager : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = test_support::FailoverManager::unavailable()) {
      GTEST_SKIP() << *why;
    }
    if (::access("/usr/bin/pg_createcluster", X_OK) != 0) {
      GTEST_SKIP() << "Debian's postgresql-common (pg_createcluster) is missing";
    }
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  }

  test_support::TemporaryDirectory admin_;
};

// The nodes' states as the monitor reports them: "db1 primary db2 secondary".
std::string statesOn(const test_support::Machine& monitor) {
  std::string states =
      monitor
          .shell(
              "sudo -u postgres psql -p 5432 -d pg_auto_failover -Atc \"SELECT string_agg("
              "nodename || ' ' || reportedstate, ' ' ORDER BY nodename) FROM pgautofailover.node "
              "WHERE reportedstate = goalstate\"")
          .output;
  while (!states.empty() && states.back() == '\n') states.pop_back();
  return states;
}

TEST_F(ReadmeFailoverManager, SwitchoverAsWritten) {
  const std::vector<Block> blocks = page_blocks::readBlocks(FAILOVER_MANAGER_PAGE);
  ASSERT_GT(blocks.size(), 8u);
  test_support::Machine monitor("monitor", "192.0.2.5", kHosts);
  test_support::Machine db1("db1", "192.0.2.10", kHosts);
  test_support::Machine db2("db2", "192.0.2.20", kHosts);
  test_support::Machine office("office", "192.0.2.30", kHosts);
  const std::map<std::string, const test_support::Machine*> machines = {
      {"monitor.agency.example", &monitor},
      {"db1.agency.example", &db1},
      {"db2.agency.example", &db2}};

  // The machines as apt-get install postgresql-15 leaves them.
  for (const auto& [host, machine] : machines) {
    page_machines::expectSucceeded(machine->shell("pg_createcluster 15 main --start >/dev/null"),
                                   "pg_createcluster on " + host);
  }
  ASSERT_EQ(page_machines::makeAuthority(admin_.path()).exitStatus, 0);
  page_machines::makeOfficeHome(office, admin_.path(), kOfficePasswords);
  // The agency as docs/offices.md leaves it, selling on db1 before the move.
  page_machines::setUpAsTheOfficesPageDoes(db1, admin_.path(), kOfficePasswords.at("clerk"),
                                           kOfficePasswords.at("head_office"));
  const test_support::RunResult reset =
      test_support::run(page_machines::console(office, page_machines::kOfficesPageHeadOffice),
                        office.folder(), "5 4y\n", 60s);
  ASSERT_EQ(reset.exitStatus, 0) << reset.output << reset.errors;
  int soldBeforeTheMove = 0;
  for (int seat = 0; seat < 2; ++seat)
    page_machines::sellOnTheOfficesPageConnection(office, soldBeforeTheMove);
  ASSERT_EQ(soldBeforeTheMove, 2);

  // Every role's password, from the page's ~/.pgpass lines and the offices'.
  std::map<std::string, std::string> passwords = kOfficePasswords;
  page_machines::PageOffice atOffice{"clerk@", "head_office@"};
  bool switchedOver = false;
  bool imported = false;
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.where + "\n" + block.text);
    if (!block.shell) continue;
    if (block.has(":autoctl_node:")) {
      // The manager's ~/.pgpass lines, each host:port:database:role:password.
      for (const std::string& line : block.lines) {
        if (std::count(line.begin(), line.end(), ':') != 4 || line.find(' ') != std::string::npos)
          continue;
        const std::size_t passwordAt = line.rfind(':');
        const std::size_t roleAt = line.rfind(':', passwordAt - 1) + 1;
        passwords[line.substr(roleAt, passwordAt - roleAt)] = line.substr(passwordAt + 1);
      }
    }
    if (block.where.starts_with("at the office that resets")) {
      ASSERT_NO_FATAL_FAILURE(page_machines::runAtTheOfficeThatResets(office, block));
      imported = imported || block.has("--import");
      continue;
    }
    bool followed = false;
    ASSERT_NO_FATAL_FAILURE(page_machines::followSharedBlock(
        block, admin_.path(), {&db1, &db2, &monitor}, office, atOffice, followed, !imported));
    if (followed && block.where == "on the machine that keeps root.key") {
      // With the certificates, the set-up script to db1's folder.
      std::filesystem::copy_file(PROJECT_SOURCE_DIRECTORY "/tools/shared_database.sql",
                                 db1.folder() / "shared_database.sql");
    }
    if (followed) continue;
    ASSERT_FALSE(block.hosts.empty()) << "a block that says not where it runs";
    // The block's commands, a here-document with its lines as one.
    std::vector<std::string> commands;
    for (const std::string& line : block.lines) {
      if (!commands.empty() && commands.back().find("<<'EOF'") != std::string::npos &&
          !commands.back().ends_with("\nEOF")) {
        commands.back() += "\n" + line;
      } else {
        commands.push_back(line);
      }
    }
    for (const std::string& host : block.hosts) {
      const test_support::Machine& machine = *machines.at(host);
      std::string output;
      for (const std::string& line : commands) {
        SCOPED_TRACE(host + ": " + line);
        if (line.starts_with("sudo apt-get install ") ||
            line.find("systemctl") != std::string::npos)
          continue;
        if (line.find("pg_autoctl show systemd") != std::string::npos) {
          // The service, as its unit runs it; then its server up.
          machine.spawn({"/usr/bin/pg_autoctl", "run", "--pgdata", valueOf(line, "--pgdata")},
                        machine.folder() / "pg_autoctl.log", true);
          EXPECT_TRUE(waitUntil(
              [&] { return machine.shell("pg_isready -q -p 5432").exitStatus == 0; }, 60s));
          continue;
        }
        std::string input;
        const std::size_t at = line.find("\\password ");
        if (at != std::string::npos) {
          const std::string role = line.substr(at + 10, line.find('\'', at) - at - 10);
          input = passwords[role] + "\n" + passwords[role] + "\n";
        }
        const test_support::RunResult result = machine.shell(line, input);
        page_machines::expectSucceeded(result, line);
        output += result.output;
      }
      if (block.has("pg_autoctl create postgres") && host == "db2.agency.example") {
        // As the page says, the base backup's checkpoint hurried.
        EXPECT_TRUE(waitUntil(
            [&] {
              db1.shell("sudo -u postgres psql -p 5432 -c CHECKPOINT");
              return statesOn(monitor) == "db1 primary db2 secondary";
            },
            180s))
            << statesOn(monitor);
      }
      if (block.has("show uri")) {
        EXPECT_NE(output.find("db1.agency.example:5432,db2.agency.example:5432/agency?target_"
                              "session_attrs=read-write&sslmode=verify-full"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("secondary"), std::string::npos) << output;
      }
      if (block.has("perform switchover")) {
        switchedOver = true;
        EXPECT_TRUE(
            waitUntil([&] { return statesOn(monitor) == "db1 secondary db2 primary"; }, 120s))
            << statesOn(monitor);
        // The console between commands goes on, on the new primary.
        page_machines::sellOnFromTheWaitingConsole(atOffice);
      }
    }
  }
  ASSERT_TRUE(switchedOver) << "the page has no switchover";
  ASSERT_TRUE(atOffice.waitingConsole);
  atOffice.waitingConsole->send("4y\n");
  const test_support::RunResult waited = atOffice.waitingConsole->finish(30s);
  EXPECT_EQ(waited.exitStatus, 0) << waited.output << waited.errors;
  // The seats on the new primary, checked as a clerk from the test's own
  // network.
  const std::string onDb2 =
      "host=db2.agency.example hostaddr=192.0.2.20 port=5432 dbname=agency "
      "user=clerk sslmode=verify-full sslrootcert=" +
      (admin_ / "root.crt").string() + " password=" + kOfficePasswords.at("clerk");
  EXPECT_EQ(reservedCountsIn(onDb2).at(5), "0 0 " + std::to_string(atOffice.sold));
  EXPECT_TRUE(imported) << "the page does not move the seats sold before";
  // The seats sold on the one server before the move.
  EXPECT_EQ(reservedCountsIn(onDb2).at(6), "0 0 " + std::to_string(soldBeforeTheMove));
}

}  // namespace
