// Follows docs/standby.md as it stands, read from the page itself: each
// shell block on the machine that its first line names, as written, on
// machines of the test's own (network and mount namespaces, each with its
// own /etc/hosts and PostgreSQL folders, so that Debian's pg_createcluster
// and pg_ctlcluster work there on private clusters); "sudo" is the
// machine's root. db1 starts as docs/offices.md leaves it, an office
// selling on its connection string. Between the blocks an office's consoles
// sell, and the test checks what the page promises: the office on the old
// connection string sells until the page moves it (step 7), the standby
// streams and is "sync", a console goes on through the failover by hand,
// the old primary does not start at boot, the new primary takes changes at
// once, waits for its new standby again at the end, and the old primary,
// now the standby, names no standby of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "machines.h"
#include "page_blocks.h"
#include "page_machines.h"
#include "postgres_client.h"
#include "process.h"

#ifndef STANDBY_PAGE
#error "STANDBY_PAGE: the page on a standby that is followed"
#endif

namespace {

using namespace std::chrono_literals;
using namespace fixtures;
using page_blocks::Block;

const char* const kHosts =
    "192.0.2.10 db1.agency.example db.agency.example\n192.0.2.20 db2.agency.example\n";
using page_machines::kOfficePasswords;

// The password of the ~/.pgpass line with the fields given.
std::string passwordAfter(const std::vector<Block>& blocks, const std::string& fields) {
  for (const Block& block : blocks) {
    for (const std::string& line : block.lines) {
      const std::size_t at = line.find(fields);
      if (at != std::string::npos) return line.substr(at + fields.size());
    }
  }
  ADD_FAILURE() << "the page has no ~/.pgpass line with " << fields;
  return "";
}

class ReadmeStandby : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = test_support::machinesUnavailable()) {
      GTEST_SKIP() << *why;
    }
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    if (::access("/usr/bin/pg_createcluster", X_OK) != 0 ||
        ::access("/usr/bin/pg_ctlcluster", X_OK) != 0) {
      GTEST_SKIP() << "Debian's postgresql-common (pg_createcluster, pg_ctlcluster) is missing";
    }
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  }

  // The test's own view of one server, from its own namespace.
  std::string asClerkOn(const std::string& host, const std::string& address) const {
    return "host=" + host + " hostaddr=" + address +
           " port=5432 dbname=agency user=clerk sslmode=verify-full sslrootcert=" +
           (admin_ / "root.crt").string() + " password=" + kOfficePasswords.at("clerk");
  }

  test_support::TemporaryDirectory admin_;
};

TEST_F(ReadmeStandby, FailoverByHandAsWritten) {
  const std::vector<Block> blocks = page_blocks::readBlocks(STANDBY_PAGE);
  ASSERT_GT(blocks.size(), 8u);
  test_support::Machine db1("db1", "192.0.2.10", kHosts);
  test_support::Machine db2("db2", "192.0.2.20", kHosts);
  test_support::Machine office("office", "192.0.2.30", kHosts);
  const auto machineOf = [&](const std::string& host) -> const test_support::Machine& {
    return host == "db1.agency.example" ? db1 : db2;
  };

  // Both servers as apt-get install postgresql-15 leaves them; the first
  // as docs/offices.md (steps 1 to 3) goes on, with the agency's authority.
  for (const test_support::Machine* machine : {&db1, &db2}) {
    page_machines::expectSucceeded(machine->shell("pg_createcluster 15 main --start >/dev/null"),
                                   "pg_createcluster on " + machine->name());
  }
  ASSERT_EQ(page_machines::makeAuthority(admin_.path()).exitStatus, 0);
  page_machines::setUpAsTheOfficesPageDoes(db1, admin_.path(), kOfficePasswords.at("clerk"),
                                           kOfficePasswords.at("head_office"));
  // The office: the root certificate and its passwords for the hosts; its
  // first rows, and a seat sold, on docs/offices.md's connection string.
  page_machines::makeOfficeHome(office, admin_.path(), kOfficePasswords);
  const test_support::RunResult reset =
      test_support::run(page_machines::console(office, page_machines::kOfficesPageHeadOffice),
                        office.folder(), "5 4y\n", 60s);
  ASSERT_EQ(reset.exitStatus, 0) << reset.output << reset.errors;
  int soldOnTheOldConnection = 0;
  page_machines::sellOnTheOfficesPageConnection(office, soldOnTheOldConnection);
  ASSERT_EQ(soldOnTheOldConnection, 1);

  const std::string replicatorPassword = passwordAfter(blocks, ":5432:replication:replicator:");
  page_machines::PageOffice atOffice{"user=clerk", "user=head_office"};
  int promotions = 0;
  int syncChecks = 0;
  int bootChecks = 0;
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.where + "\n" + block.text);
    if (!block.shell) continue;
    bool followed = false;
    ASSERT_NO_FATAL_FAILURE(page_machines::followSharedBlock(block, admin_.path(), {&db1, &db2},
                                                             office, atOffice, followed, false));
    // Until the page moves the offices (its block at an office), an office
    // on docs/offices.md's connection string sells after every block.
    if (!atOffice.waitingConsole) {
      page_machines::sellOnTheOfficesPageConnection(office, soldOnTheOldConnection);
    }
    if (followed) continue;
    ASSERT_FALSE(block.hosts.empty()) << "a block that says not where it runs";
    const std::string input = block.has("\\password replicator")
                                  ? replicatorPassword + "\n" + replicatorPassword + "\n"
                                  : "";
    std::string output;
    for (const std::string& host : block.hosts) {
      const test_support::RunResult result = machineOf(host).shell(block.text, input);
      page_machines::expectSucceeded(result, "on " + host);
      output += result.output;
    }

    if (block.has("pg_basebackup") && block.runsOn("db2.agency.example")) {
      // The standby checks the primary's certificate as the offices do.
      const std::string settings =
          db2.shell("cat /var/lib/postgresql/15/main/postgresql.auto.conf").output;
      EXPECT_NE(settings.find("sslmode=''verify-full''"), std::string::npos) << settings;
      EXPECT_EQ(settings.find("synchronous_standby_names"), std::string::npos) << settings;
    }
    if (block.has("pg_stat_replication")) {
      // The primary's own view, not the page's table (whose header says
      // sync_state whatever the state): its standby confirms each commit.
      ++syncChecks;
      EXPECT_EQ(
          machineOf(block.hosts.at(0))
              .shell("sudo -u postgres psql -Atc 'SELECT sync_state FROM pg_stat_replication'")
              .output,
          "sync\n")
          << output;
    }
    if (block.has("stop -m immediate")) {
      // The stopped primary stays down when its machine boots: Debian's
      // start at boot (the init script, as systemd's generator reads
      // start.conf alike) leaves it.
      ++bootChecks;
      page_machines::expectSucceeded(db1.shell("/etc/init.d/postgresql start"), "boot on db1");
      EXPECT_EQ(db1.shell("pg_lsclusters -h 15 main | awk '{print $4}'").output, "down\n")
          << "the old primary started at boot";
    }
    if (block.has(" promote")) {
      ++promotions;
      // The console between commands goes on, on the new primary.
      page_machines::sellOnFromTheWaitingConsole(atOffice);
      // The new primary takes a change at once: no wait for a standby.
      const auto start = std::chrono::steady_clock::now();
      const test_support::RunResult result = test_support::run(
          page_machines::console(office, atOffice.conninfo), office.folder(), "1 2 1 C\n4y\n", 60s);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kRegistered + kExitOutput)
          << result.errors;
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_LT(took, 5s) << "the new primary's change waited";
      ++atOffice.sold;
      EXPECT_EQ(reservedCountsIn(asClerkOn("db2.agency.example", "192.0.2.20")).at(5),
                "0 0 " + std::to_string(atOffice.sold));
    }
  }
  EXPECT_EQ(promotions, 1);
  EXPECT_EQ(bootChecks, 1) << "the page stops the old primary and keeps it from starting at boot";
  EXPECT_EQ(syncChecks, 2) << "the page shows the standby as sync after it was built and again "
                              "after the old primary became the standby";

  // At the end the new primary waits for its new standby again: a change
  // printed as registered is on the old primary too, now a standby.
  const test_support::RunResult result = test_support::run(
      page_machines::console(office, atOffice.conninfo), office.folder(), "1 2 1 C\n4y\n", 60s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kRegistered + kExitOutput);
  ++atOffice.sold;
  EXPECT_EQ(test_support::query(asClerkOn("db2.agency.example", "192.0.2.20"),
                                "SHOW synchronous_standby_names")
                .at(0)
                .at(0),
            "*");
  EXPECT_TRUE(waitUntil(
      [&] {
        return reservedCountsIn(asClerkOn("db1.agency.example", "192.0.2.10")).at(5) ==
               "0 0 " + std::to_string(atOffice.sold);
      },
      10s));
  atOffice.waitingConsole->send("4y\n");
  const test_support::RunResult waited = atOffice.waitingConsole->finish(30s);
  EXPECT_EQ(waited.exitStatus, 0) << waited.output;
  // What the office sold on the old connection string before the move is
  // on the new primary too.
  EXPECT_EQ(reservedCountsIn(asClerkOn("db2.agency.example", "192.0.2.20")).at(6),
            "0 0 " + std::to_string(soldOnTheOldConnection));
  // The old primary, now the standby, names no standby of its own: promoted
  // again, it would hold every change for the console's whole bound.
  EXPECT_EQ(db1.shell("sudo -u postgres psql -Atc 'SHOW synchronous_standby_names'").output, "\n");
}

}  // namespace
