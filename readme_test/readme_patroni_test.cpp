// Follows docs/patroni.md as it stands, read from the page: each shell
// block on the machine that its first line names, line by line (a line
// that writes a file with <<'EOF' runs with the file's lines), on machines
// of the test's own (as readme_standby_test.cpp makes them, each with its
// own /etc/patroni, /etc/haproxy, /etc/default/etcd and /var/lib/etcd).
// The lines that install packages are left out (the test skips where the
// packages are missing), and each "systemctl restart" is the command that
// the page gives for a machine without systemd. Before the page, db1 is set
// up as docs/offices.md leaves it, and seats are sold there; the page's
// export and import at the office that resets move them to the new
// primary. Six consoles of
// an office sell through the page's switchover and then through Patroni
// killed on the primary (the watchdog off, as packaged): each goes on,
// none in doubt, and the primary holds exactly what they printed; the node
// whose Patroni was killed then rejoins as the standby.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "machines.h"
#include "page_blocks.h"
#include "page_machines.h"
#include "posix_calls.h"
#include "postgres_client.h"
#include "process.h"
#include "selling_through.h"

#ifndef PATRONI_PAGE
#error "PATRONI_PAGE: the page on Patroni that is followed"
#endif

namespace {

using namespace std::chrono_literals;
using namespace fixtures;
using page_blocks::Block;

const char* const kHosts =
    "192.0.2.5 etcd.agency.example\n192.0.2.10 db1.agency.example db.agency.example\n"
    "192.0.2.20 db2.agency.example\n";
using page_machines::kOfficePasswords;
// What stands for "systemctl restart SERVICE" where no systemd runs, as the
// page gives it.
const std::map<std::string, std::string> kServiceCommands = {
    {"etcd", "sudo -u etcd sh -c 'set -a; . /etc/default/etcd; exec etcd'"},
    {"patroni", "sudo -u postgres patroni /etc/patroni/config.yml"},
    {"haproxy", "sudo haproxy -db -f /etc/haproxy/haproxy.cfg"}};
// The seats sold on docs/offices.md's one server before the move: train
// route 1, class A (slot 0), apart from the selling consoles' classes.
constexpr int kSoldBefore = 3;
constexpr const char* kSlot0Seats =
    "SELECT reserved_a || ' ' || reserved_b || ' ' || reserved_c FROM routes WHERE slot = 0";
constexpr std::size_t kConsoles = std::size(kSellingTargets);
constexpr const char* kPatronictl = "sudo -u postgres patronictl -c /etc/patroni/config.yml ";

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ReadmePatroni : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = test_support::machinesUnavailable()) {
      GTEST_SKIP() << *why;
    }
    for (const char* tool : {"/usr/bin/patroni", "/usr/bin/etcd", "/usr/bin/etcdctl",
                             "/usr/sbin/haproxy", "/usr/bin/pg_createcluster", "/usr/bin/openssl"}) {
      if (::access(tool, X_OK) != 0)
        GTEST_SKIP() << tool << " is missing (apt-get install patroni etcd-server etcd-client "
                                "haproxy postgresql-15 openssl)";
    }
    for (const char* place : {"/etc/patroni", "/etc/haproxy", "/etc/default/etcd", "/var/lib/etcd"}) {
      if (!std::filesystem::exists(place)) GTEST_SKIP() << place << " is missing";
    }
  }

  // The primary's seats, read as a clerk from the test's own network,
  // through the nodes' HAProxy as an office reads them.
  std::string primaryConninfo() const {
    return "host=db1.agency.example,db2.agency.example hostaddr=192.0.2.10,192.0.2.20 port=5433 "
           "dbname=agency user=clerk target_session_attrs=read-write connect_timeout=5 "
           "sslmode=verify-full sslrootcert=" +
           (admin_.path() / "root.crt").string() + " password=" + kOfficePasswords.at("clerk");
  }

  // The query's one value on the primary, asked again for a while where
  // the connection fails: HAProxy, the first 2 s after its start, counts
  // the standby as up too.
  std::string onPrimary(const std::string& sql) const {
    std::string value;
    std::string why;
    const bool answered = waitUntil(
        [&] {
          try {
            const test_support::Rows rows = test_support::query(primaryConninfo(), sql);
            value = rows.empty() ? "(no row)" : rows.at(0).at(0);
            return true;
          } catch (const test_support::PostgresError& error) {
            why = error.what();
            return false;
          }
        },
        30s);
    EXPECT_TRUE(answered) << why;
    return value;
  }

  test_support::TemporaryDirectory admin_;
};

// The lines of a block as commands: a line that ends in <<'EOF' with the
// lines up to EOF.
std::vector<std::string> commandsOf(const Block& block) {
  std::vector<std::string> commands;
  std::string terminator;
  for (const std::string& line : block.lines) {
    if (!terminator.empty()) {
      commands.back() += "\n" + line;
      if (line == terminator) terminator.clear();
      continue;
    }
    commands.push_back(line);
    const std::size_t at = line.find("<<'");
    if (at != std::string::npos) terminator = line.substr(at + 3, line.size() - at - 4);
  }
  return commands;
}

// The service's process on the machine, by the command the page gives.
class Services {
 public:
  void restart(const test_support::Machine& machine, const std::string& service) {
    const std::string key = machine.name() + " " + service;
    if (const auto running = pids_.find(key); running != pids_.end()) {
      ::kill(-running->second, SIGKILL);
      test_support::waitForExit(running->second);
    }
    pids_[key] = machine.spawnLine(kServiceCommands.at(service),
                                   machine.folder() / (service + ".log"));
  }

 private:
  std::map<std::string, pid_t> pids_;
};

// Whether the machine's port takes connections.
bool listening(const test_support::Machine& machine, int port) {
  return machine.shell("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port)).exitStatus == 0;
}

// patronictl list on the machine.
std::string members(const test_support::Machine& machine) {
  const test_support::RunResult result = machine.shell(std::string(kPatronictl) + "list");
  return result.output + result.errors;
}

// Whether patronictl list on the machine shows the member in the role and
// state, on one line ("| db1 | db1.agency.example | Leader | running |").
bool listed(const test_support::Machine& machine, const std::string& member,
            const std::string& role, const std::string& state) {
  const std::string list = members(machine);
  for (std::size_t at = list.find("| " + member + " "); at != std::string::npos;
       at = list.find("| " + member + " ", at + 1)) {
    const std::string line = list.substr(at, list.find('\n', at) - at);
    if (line.find("| " + role + " ") != std::string::npos &&
        line.find("| " + state + " ") != std::string::npos)
      return true;
  }
  return false;
}

// The pid of the Patroni process on the machine, found by its command line
// among the processes in the machine's network namespace.
std::string patroniPid(const test_support::Machine& machine) {
  std::string pid =
      machine
          .shell(
              "me=$(readlink /proc/self/ns/net)\n"
              "for p in /proc/[0-9]*; do\n"
              "  [ \"$(readlink $p/ns/net 2>/dev/null)\" = \"$me\" ] || continue\n"
              "  tr '\\0' ' ' < $p/cmdline 2>/dev/null | grep -q '^/usr/bin/python3 "
              "/usr/bin/patroni ' && echo ${p#/proc/}\n"
              "done; true")
          .output;
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  return pid;
}

TEST_F(ReadmePatroni, SwitchoverAndKilledPatroniAsWritten) {
  const std::string page = PATRONI_PAGE;
  const std::vector<Block> blocks = page_blocks::readBlocks(page);
  ASSERT_GT(blocks.size(), 10u);
  {
    const std::string text = test_support::readFile(page);
    for (const auto& [service, command] : kServiceCommands) {
      EXPECT_NE(text.find("`" + command + "`"), std::string::npos)
          << "the page no longer gives " << command;
    }
  }
  const std::vector<std::string> dbPrivate = {"/etc/patroni", "/etc/haproxy"};
  test_support::Machine etcd("etcd", "192.0.2.5", kHosts, {"/etc/default/etcd", "/var/lib/etcd"});
  test_support::Machine db1("db1", "192.0.2.10", kHosts, dbPrivate);
  test_support::Machine db2("db2", "192.0.2.20", kHosts, dbPrivate);
  test_support::Machine office("office", "192.0.2.30", kHosts);
  const std::map<std::string, const test_support::Machine*> machines = {
      {"etcd.agency.example", &etcd}, {"db1.agency.example", &db1}, {"db2.agency.example", &db2}};

  // The nodes as apt-get install postgresql-15 leaves them, db1 as
  // docs/offices.md leaves it, and seats sold there.
  for (const test_support::Machine* node : {&db1, &db2}) {
    page_machines::expectSucceeded(node->shell("pg_createcluster 15 main --start >/dev/null"),
                                   "pg_createcluster on " + node->name());
  }
  ASSERT_EQ(page_machines::makeAuthority(admin_.path()).exitStatus, 0);
  page_machines::setUpAsTheOfficesPageDoes(db1, admin_.path(), kOfficePasswords.at("clerk"),
                                           kOfficePasswords.at("head_office"));
  page_machines::makeOfficeHome(office, admin_.path(), kOfficePasswords);
  {
    std::string selling;
    for (int k = 0; k < kSoldBefore; ++k) selling += "1 1 1 A\n";
    const test_support::RunResult sold = test_support::run(
        page_machines::console(office, page_machines::kOfficesPageHeadOffice), office.folder(),
        "5\n" + selling + "4y\n", 60s);
    ASSERT_EQ(sold.exitStatus, 0) << sold.output << sold.errors;
  }

  std::string officeConninfo;
  const auto officeConsole = [&] {
    return std::make_unique<test_support::RunningProgram>(
        page_machines::console(office, officeConninfo), office.folder());
  };

  Services services;
  bool switchedOver = false;
  bool imported = false;
  for (const Block& block : blocks) {
    if (!block.shell) continue;
    SCOPED_TRACE(block.where + "\n" + block.text);
    if (block.where == "on the machine that keeps root.key") {
      page_machines::makeCertificates(admin_.path(), block.text, {&etcd, &db1, &db2});
      std::filesystem::copy_file(PROJECT_SOURCE_DIRECTORY "/tools/shared_database.sql",
                                 db1.folder() / "shared_database.sql");
      continue;
    }
    if (block.where.starts_with("at the office that resets")) {
      ASSERT_NO_FATAL_FAILURE(page_machines::runAtTheOfficeThatResets(office, block));
      if (block.has("--import")) {
        // The seats sold before the move are on the new primary, and only they.
        imported = true;
        EXPECT_EQ(onPrimary(kSlot0Seats), std::to_string(kSoldBefore) + " 0 0");
        EXPECT_EQ(onPrimary(kSoldSeats), "0");
      }
      continue;
    }
    if (block.where == "at an office") {
      const std::string& line = block.lines.at(0);
      const std::size_t from = line.find("--database '") + 12;
      officeConninfo = line.substr(from, line.find('\'', from) - from);
      continue;
    }
    ASSERT_FALSE(block.hosts.empty()) << "a block that says not where it runs";
    for (const std::string& host : block.hosts) {
      const test_support::Machine& machine = *machines.at(host);
      const auto switchoverStart = std::chrono::steady_clock::now();
      for (const std::string& command : commandsOf(block)) {
        SCOPED_TRACE(host + ": " + command);
        if (command.starts_with("sudo apt-get install ")) continue;
        if (command.starts_with("sudo systemctl restart ")) {
          const std::string service = command.substr(command.rfind(' ') + 1);
          services.restart(machine, service);
          const int port = service == "etcd" ? 2379 : service == "patroni" ? 8008 : 5433;
          EXPECT_TRUE(waitUntil([&] { return listening(machine, port); }, 60s))
              << service << " on " << host << " does not listen on " << port;
          if (service == "haproxy") {
            // As the page says: its first checks answered, a node is down.
            EXPECT_TRUE(waitUntil(
                [&] {
                  return test_support::readFile(machine.folder() / "haproxy.log")
                             .find(" is DOWN") != std::string::npos;
                },
                30s));
          }
          continue;
        }
        std::string input;
        if (const std::size_t at = command.find("\\password "); at != std::string::npos) {
          const std::string role = command.substr(at + 10, command.find('\'', at) - at - 10);
          input = kOfficePasswords.at(role) + "\n" + kOfficePasswords.at(role) + "\n";
        }
        if (command.find("patronictl") != std::string::npos &&
            command.ends_with(" list")) {
          // As the page says: run again until the node is where it should be.
          if (block.has("switchover")) continue;  // the switchover's own wait, below
          const bool first = host == "db1.agency.example";
          EXPECT_TRUE(waitUntil(
              [&] {
                return first ? listed(machine, "db1", "Leader", "running")
                             : listed(machine, "db2", "Sync Standby", "running");
              },
              180s))
              << members(machine);
          continue;
        }
        if (command.find(" switchover ") != std::string::npos) {
          // Six consoles sell through it.
          const SoldThrough through = sellThrough(officeConsole, kConsoles, [&] {
            page_machines::expectSucceeded(machine.shell(command), command);
            EXPECT_TRUE(waitUntil([&] { return listed(machine, "db2", "Leader", "running"); },
                                  120s))
                << members(machine);
            std::printf("switchover: db2 is the leader %.1f s after patronictl switchover began\n",
                        secondsSince(switchoverStart));
          });
          for (std::size_t c = 0; c < kConsoles; ++c) {
            EXPECT_EQ(through.sold[c].inDoubt, 0);
            EXPECT_EQ(onPrimary(soldSeatsOf(sellingTargetOf(c))),
                      std::to_string(through.sold[c].reported))
                << "boat route and class " << sellingTargetOf(c).answers;
          }
          EXPECT_TRUE(
              waitUntil([&] { return listed(machine, "db1", "Sync Standby", "running"); }, 120s))
              << members(machine);
          switchedOver = true;
          continue;
        }
        const test_support::RunResult result = machine.shell(command, input);
        page_machines::expectSucceeded(result, command);
        if (command.find("etcdctl") != std::string::npos) {
          // (on standard error)
          EXPECT_NE((result.output + result.errors)
                        .find("https://etcd.agency.example:2379 is healthy"),
                    std::string::npos)
              << result.output << result.errors;
        }
      }
    }
    // Each step's failure would be followed by others that tell nothing.
    ASSERT_FALSE(HasFailure());
  }
  ASSERT_TRUE(switchedOver) << "the page has no switchover";
  EXPECT_TRUE(imported) << "the page does not move the seats sold before";
  ASSERT_FALSE(officeConninfo.empty()) << "the page has no block at an office";

  // Patroni killed on the primary, db2 now, with its watchdog off: its
  // server goes on, writable, and db1 is promoted when the leader key runs
  // out; the consoles go on, on db1.
  std::chrono::steady_clock::time_point killed;
  const SoldThrough through = sellThrough(officeConsole, kConsoles, [&] {
    const std::string pid = patroniPid(db2);
    ASSERT_FALSE(pid.empty()) << "no Patroni on db2";
    killed = std::chrono::steady_clock::now();
    page_machines::expectSucceeded(db2.shell("kill -KILL " + pid), "kill Patroni on db2");
    EXPECT_TRUE(waitUntil([&] { return listed(db1, "db1", "Leader", "running"); }, 180s))
        << members(db1);
    std::printf("killed Patroni: db1 is the leader %.1f s after Patroni on db2 was killed\n",
                secondsSince(killed));
  });
  EXPECT_EQ(through.waited, int(kConsoles)) << "a console went on without a wait";
  for (std::size_t c = 0; c < kConsoles; ++c) {
    EXPECT_EQ(through.sold[c].inDoubt, 0);
    EXPECT_EQ(onPrimary(soldSeatsOf(sellingTargetOf(c))),
              std::to_string(through.sold[c].reported))
        << "boat route and class " << sellingTargetOf(c).answers;
  }
  // The old primary's own server is still a primary: what kept the offices
  // off it was its HAProxy.
  EXPECT_EQ(db2.shell("sudo -u postgres psql -Atc 'SELECT pg_is_in_recovery()'").output, "f\n")
      << "the old primary stopped by itself: the test no longer shows two primaries";
  EXPECT_EQ(onPrimary(kSlot0Seats), std::to_string(kSoldBefore) + " 0 0");

  // Its Patroni started again: the node rejoins as db1's standby.
  services.restart(db2, "patroni");
  EXPECT_TRUE(waitUntil([&] { return listed(db1, "db2", "Sync Standby", "running"); }, 180s))
      << members(db1);
  EXPECT_EQ(db2.shell("sudo -u postgres psql -Atc 'SELECT pg_is_in_recovery()'").output, "t\n");
}

}  // namespace
