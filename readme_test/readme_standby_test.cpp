// Follows docs/standby.md as it stands, read from the page itself: each
// shell block on the machine that its first line names, as written, on
// machines of the test's own (network and mount namespaces, each with its
// own /etc/hosts and PostgreSQL folders, so that Debian's pg_createcluster
// and pg_ctlcluster work there on private clusters); "sudo" is the
// machine's root. Between the blocks an office's consoles sell, and the
// test checks what the page promises: the standby streams and is "sync",
// a console goes on through the failover by hand, the new primary takes
// changes at once, and waits for its new standby again at the end.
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
#include "postgres_client.h"
#include "process.h"

#ifndef STANDBY_PAGE
#error "STANDBY_PAGE: the page on a standby that is followed"
#endif

namespace {

using namespace std::chrono_literals;
using namespace fixtures;
using page_blocks::Block;

const char* const kHosts = "192.0.2.10 db1.agency.example\n192.0.2.20 db2.agency.example\n";
const char* const kKeyHolder = "on the machine that keeps root.key";
// The offices' passwords, which docs/offices.md sets with \password.
const char* const kClerkPassword = "clerk-secret";
const char* const kHeadOfficePassword = "head-office-secret";

void expectSucceeded(const test_support::RunResult& result, const std::string& what) {
  EXPECT_EQ(result.exitStatus, 0) << what << "\n" << result.output << result.errors;
}

// The password of the ~/.pgpass line with the fields given.
std::string passwordAfter(const std::vector<Block>& blocks, const std::string& fields) {
  for (const Block& block : blocks) {
    for (const std::string& line : block.lines) {
      const std::size_t at = line.find(fields);
      if (!block.shell && at != std::string::npos) return line.substr(at + fields.size());
    }
  }
  ADD_FAILURE() << "the page has no ~/.pgpass line with " << fields;
  return "";
}

// A script in bash in the test's own namespace, in the folder.
test_support::RunResult runHere(const std::string& script, const std::filesystem::path& folder) {
  test_support::Command command;
  command.arguments = {"/bin/bash", "-euo", "pipefail", "-c", script};
  return test_support::run(command, folder, "");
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

  // The office's console on the connection string, with the office's home.
  test_support::Command console(const test_support::Machine& office, const std::string& conninfo) {
    test_support::Command command;
    command.arguments = office.inside({TRAVEL_AGENCY_BINARY, "--database", conninfo});
    command.environment = {"HOME=" + office.folder().string()};
    return command;
  }

  // The test's own view of one server, from its own namespace.
  std::string asClerkOn(const std::string& host, const std::string& address) const {
    return "host=" + host + " hostaddr=" + address +
           " port=5432 dbname=agency user=clerk sslmode=verify-full sslrootcert=" +
           (admin_ / "root.crt").string() + " password=" + kClerkPassword;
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
  // as docs/offices.md (steps 1 to 3) goes on: the database and its roles,
  // the settings and the offices' line in pg_hba.conf.
  for (const test_support::Machine* machine : {&db1, &db2}) {
    expectSucceeded(machine->shell("pg_createcluster 15 main --start >/dev/null"),
                    "pg_createcluster on " + machine->name());
  }
  expectSucceeded(db1.shell("sudo -u postgres psql -q < '" PROJECT_SOURCE_DIRECTORY
                            "/tools/shared_database.sql'\n"
                            "sudo -u postgres psql -q agency -c \"ALTER ROLE clerk PASSWORD '" +
                            std::string(kClerkPassword) +
                            "'\" -c \"ALTER ROLE head_office PASSWORD '" + kHeadOfficePassword +
                            "'\"\n"
                            "sudo -u postgres tee /etc/postgresql/15/main/conf.d/agency.conf "
                            ">/dev/null <<'EOF'\n"
                            "listen_addresses = '*'\nssl = on\n"
                            "ssl_cert_file = '/etc/postgresql/15/main/agency-server.crt'\n"
                            "ssl_key_file = '/etc/postgresql/15/main/agency-server.key'\nEOF\n"
                            "echo 'hostssl agency clerk,head_office 192.0.2.0/24 scram-sha-256' "
                            ">> /etc/postgresql/15/main/pg_hba.conf\n"),
                  "docs/offices.md on db1");
  // The agency's authority (docs/offices.md, step 3).
  ASSERT_EQ(runHere("openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj '/CN=agency root' "
                    "-keyout root.key -out root.crt",
                    admin_.path())
                .exitStatus,
            0);
  // The office: the root certificate and its passwords for both hosts.
  std::filesystem::create_directories(office.folder() / ".postgresql");
  std::filesystem::copy_file(admin_ / "root.crt", office.folder() / ".postgresql" / "root.crt");
  std::string officePasswords;
  for (const char* host : {"db1.agency.example", "db2.agency.example"}) {
    officePasswords += std::string(host) + ":*:agency:clerk:" + kClerkPassword + "\n" + host +
                       ":*:agency:head_office:" + kHeadOfficePassword + "\n";
  }
  test_support::writeFile(office.folder() / ".pgpass", officePasswords);
  std::filesystem::permissions(office.folder() / ".pgpass", std::filesystem::perms(0600));

  const std::string replicatorPassword = passwordAfter(blocks, ":5432:replication:replicator:");
  std::string conninfo;
  std::unique_ptr<test_support::RunningProgram> waitingConsole;
  int sold = 0;  // C seats of boat route 1 that the office's consoles printed
  int promotions = 0;
  int syncChecks = 0;
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.where + "\n" + block.text);
    if (!block.shell) {
      // The replicator's ~/.pgpass lines, put where the page says.
      if (block.has(":replication:replicator:")) {
        for (const test_support::Machine* machine : {&db1, &db2}) {
          expectSucceeded(
              machine->shell("sudo -u postgres tee /var/lib/postgresql/.pgpass >/dev/null",
                             block.text),
              "the replicator's ~/.pgpass on " + machine->name());
        }
      }
      continue;
    }
    if (block.where == kKeyHolder) {
      expectSucceeded(runHere(block.text, admin_.path()), "the certificates");
      for (const test_support::Machine* machine : {&db1, &db2}) {
        for (const std::string& file : {machine->name() + "-server.key",
                                        machine->name() + "-server.crt", std::string("root.crt")}) {
          std::filesystem::copy_file(admin_ / file, machine->folder() / file);
        }
      }
      continue;
    }
    if (block.where == "at an office") {
      const std::string& line = block.lines.at(0);
      const std::size_t from = line.find("--database '") + 12;
      conninfo = line.substr(from, line.find('\'', from) - from);
      // The office that resets fills the table; a clerk's console sells.
      std::string headOffice = conninfo;
      headOffice.replace(headOffice.find("user=clerk"), 10, "user=head_office");
      const test_support::RunResult reset =
          test_support::run(console(office, headOffice), office.folder(), "5 4y\n", 60s);
      ASSERT_EQ(reset.exitStatus, 0) << reset.output << reset.errors;
      waitingConsole = std::make_unique<test_support::RunningProgram>(console(office, conninfo),
                                                                      office.folder());
      waitingConsole->send("1 2 1 C\n");
      ASSERT_TRUE(
          waitingConsole->waitForOutput(kWelcome + reserveOn(kBoatListing) + kRegistered, 30s))
          << waitingConsole->outputSoFar();
      ++sold;
      continue;
    }
    ASSERT_FALSE(block.hosts.empty()) << "a block that says not where it runs";
    const std::string input = block.has("\\password replicator")
                                  ? replicatorPassword + "\n" + replicatorPassword + "\n"
                                  : "";
    std::string output;
    for (const std::string& host : block.hosts) {
      const test_support::RunResult result = machineOf(host).shell(block.text, input);
      expectSucceeded(result, "on " + host);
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
      ++syncChecks;
      EXPECT_NE(output.find("| sync"), std::string::npos) << output;
    }
    if (block.has(" promote")) {
      ++promotions;
      // The console that was between commands goes on, on the new primary.
      waitingConsole->send("1 2 1 C\n");
      EXPECT_TRUE(waitingConsole->waitForOutput(
          kWelcome + reserveOn(kBoatListing) + kRegistered + reserveOn(kBoatListing) + kRegistered,
          60s))
          << waitingConsole->outputSoFar();
      ++sold;
      // The new primary takes a change at once: no wait for a standby.
      const auto start = std::chrono::steady_clock::now();
      const test_support::RunResult result =
          test_support::run(console(office, conninfo), office.folder(), "1 2 1 C\n4y\n", 60s);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kRegistered + kExitOutput)
          << result.errors;
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_LT(took, 5s) << "the new primary's change waited";
      ++sold;
      EXPECT_EQ(reservedCountsIn(asClerkOn("db2.agency.example", "192.0.2.20")).at(5),
                "0 0 " + std::to_string(sold));
    }
  }
  EXPECT_EQ(promotions, 1);
  EXPECT_EQ(syncChecks, 2) << "the page shows the standby as sync after it was built and again "
                              "after the old primary became the standby";

  // At the end the new primary waits for its new standby again: a change
  // printed as registered is on the old primary too, now a standby.
  const test_support::RunResult result =
      test_support::run(console(office, conninfo), office.folder(), "1 2 1 C\n4y\n", 60s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kRegistered + kExitOutput);
  ++sold;
  EXPECT_EQ(test_support::query(asClerkOn("db2.agency.example", "192.0.2.20"),
                                "SHOW synchronous_standby_names")
                .at(0)
                .at(0),
            "*");
  EXPECT_TRUE(waitUntil(
      [&] {
        return reservedCountsIn(asClerkOn("db1.agency.example", "192.0.2.10")).at(5) ==
               "0 0 " + std::to_string(sold);
      },
      10s));
  waitingConsole->send("4y\n");
  const test_support::RunResult waited = waitingConsole->finish(30s);
  EXPECT_EQ(waited.exitStatus, 0) << waited.output;
}

}  // namespace
