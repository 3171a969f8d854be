// What the tests that follow a page on machines of their own do alike: the
// agency's authority made in the administrator's folder, its certificates
// taken to the servers, the office's home, and the office's first block.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console_scripts.h"
#include "dialogue_cases.h"
#include "fixtures.h"
#include "machines.h"
#include "page_blocks.h"
#include "process.h"

#ifndef TRAVEL_AGENCY_BINARY
#error "TRAVEL_AGENCY_BINARY: the console that the offices run"
#endif
#ifndef PROJECT_SOURCE_DIRECTORY
#error "PROJECT_SOURCE_DIRECTORY: the clone whose tools/shared_database.sql sets up the database"
#endif

namespace page_machines {

// The offices' passwords, which docs/offices.md has \password set, by role.
inline const std::map<std::string, std::string> kOfficePasswords = {
    {"clerk", "clerk-secret"}, {"head_office", "head-secret"}};

// A step of the set-up that must succeed, told by what it was.
inline void expectSucceeded(const test_support::RunResult& result, const std::string& what) {
  EXPECT_EQ(result.exitStatus, 0) << what << "\n" << result.output << result.errors;
}

// A script in bash in the test's own namespace, in the folder.
inline test_support::RunResult runHere(const std::string& script,
                                       const std::filesystem::path& folder) {
  test_support::Command command;
  command.arguments = {"/bin/bash", "-euo", "pipefail", "-c", script};
  return test_support::run(command, folder, "");
}

// The agency's authority, root.key and root.crt, made in the folder.
inline test_support::RunResult makeAuthority(const std::filesystem::path& folder) {
  return runHere(
      "openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj '/CN=agency root' "
      "-keyout root.key -out root.crt",
      folder);
}

// The office's console on the connection string, with the office's home.
inline test_support::Command console(const test_support::Machine& office,
                                     const std::string& conninfo) {
  test_support::Command command;
  command.arguments = office.inside({TRAVEL_AGENCY_BINARY, "--database", conninfo});
  command.environment = {"HOME=" + office.folder().string()};
  return command;
}

// The office's home: the authority's root certificate and a ~/.pgpass line
// for each role (by name, with its password) on both servers, and on the
// one server of docs/offices.md (db.agency.example).
inline void makeOfficeHome(const test_support::Machine& office, const std::filesystem::path& admin,
                           const std::map<std::string, std::string>& passwords) {
  std::filesystem::create_directories(office.folder() / ".postgresql");
  std::filesystem::copy_file(admin / "root.crt", office.folder() / ".postgresql" / "root.crt");
  std::string lines;
  for (const char* host : {"db1.agency.example", "db2.agency.example", "db.agency.example"}) {
    for (const auto& [role, password] : passwords) {
      lines += std::string(host) + ":*:agency:" + role + ":" + password + "\n";
    }
  }
  test_support::writeFile(office.folder() / ".pgpass", lines);
  std::filesystem::permissions(office.folder() / ".pgpass", std::filesystem::perms(0600));
}

// The page's block on the machine that keeps root.key, run in the
// administrator's folder; then each machine's server key and certificate and
// the root certificate taken to the machine's folder, where the page's blocks
// on the machine find them.
inline void makeCertificates(const std::filesystem::path& admin, const std::string& script,
                             const std::vector<const test_support::Machine*>& machines) {
  expectSucceeded(runHere(script, admin), "the certificates");
  for (const test_support::Machine* machine : machines) {
    for (const std::string& file : {machine->name() + "-server.key",
                                    machine->name() + "-server.crt", std::string("root.crt")}) {
      std::filesystem::copy_file(admin / file, machine->folder() / file);
    }
  }
}

// A page's ~/.pgpass lines, put in the postgres user's home on each machine
// (by the name the failure tells).
inline void writePostgresPgpass(const std::map<std::string, const test_support::Machine*>& machines,
                                const std::string& lines, const std::string& whose) {
  for (const auto& [name, machine] : machines) {
    expectSucceeded(
        machine->shell("sudo -u postgres tee /var/lib/postgresql/.pgpass >/dev/null", lines),
        whose + " ~/.pgpass on " + name);
  }
}

// What a page's block "at an office" leaves: the clerk's connection string
// from it, the clerk's console that waits between commands, and the C seats
// of boat route 1 that the office's consoles printed. The head office's
// connection string is the clerk's with clerkPart replaced by headOfficePart.
struct PageOffice {
  PageOffice(std::string clerk, std::string headOffice)
      : clerkPart(std::move(clerk)), headOfficePart(std::move(headOffice)) {}

  std::string clerkPart;
  std::string headOfficePart;
  std::string conninfo;
  std::unique_ptr<test_support::RunningProgram> waitingConsole;
  int sold = 0;
};

// The page's block "at an office": its connection string, the head office's
// reset on it (unless the table's rows came before: resetFirst false), and a
// clerk's console that sells one seat and keeps waiting.
inline void openOffice(const test_support::Machine& office, const page_blocks::Block& block,
                       PageOffice& atOffice, bool resetFirst = true) {
  using namespace std::chrono_literals;
  using namespace fixtures;
  const std::string& line = block.lines.at(0);
  const std::size_t from = line.find("--database '") + 12;
  atOffice.conninfo = line.substr(from, line.find('\'', from) - from);
  std::string headOffice = atOffice.conninfo;
  headOffice.replace(headOffice.find(atOffice.clerkPart), atOffice.clerkPart.size(),
                     atOffice.headOfficePart);
  if (resetFirst) {
    const test_support::RunResult reset =
        test_support::run(console(office, headOffice), office.folder(), "5 4y\n", 60s);
    ASSERT_EQ(reset.exitStatus, 0) << reset.output << reset.errors;
  }
  atOffice.waitingConsole = std::make_unique<test_support::RunningProgram>(
      console(office, atOffice.conninfo), office.folder());
  atOffice.waitingConsole->send("1 2 1 C\n");
  ASSERT_TRUE(
      atOffice.waitingConsole->waitForOutput(kWelcome + reserveOn(kBoatListing) + kRegistered, 30s))
      << atOffice.waitingConsole->outputSoFar();
  ++atOffice.sold;
}

// The clerk's console that openOffice left waiting between commands goes
// on, on the server that took over: it sells its second seat.
inline void sellOnFromTheWaitingConsole(PageOffice& atOffice) {
  using namespace std::chrono_literals;
  using namespace fixtures;
  atOffice.waitingConsole->send("1 2 1 C\n");
  EXPECT_TRUE(atOffice.waitingConsole->waitForOutput(
      kWelcome + reserveOn(kBoatListing) + kRegistered + reserveOn(kBoatListing) + kRegistered,
      60s))
      << atOffice.waitingConsole->outputSoFar();
  ++atOffice.sold;
}

// The one server of docs/offices.md, as its steps 1 to 3 leave it, on db1:
// the database and its roles with their passwords, a certificate that names
// db.agency.example (signed by the authority in admin), the settings and
// the offices' line in pg_hba.conf, the server restarted with them.
inline void setUpAsTheOfficesPageDoes(const test_support::Machine& db1,
                                      const std::filesystem::path& admin,
                                      const std::string& clerkPassword,
                                      const std::string& headOfficePassword) {
  expectSucceeded(
      runHere("openssl req -new -newkey rsa:3072 -nodes -subj '/CN=db.agency.example' -addext "
              "'subjectAltName=DNS:db.agency.example' -keyout agency-server.key -out "
              "agency-server.csr 2>/dev/null\n"
              "openssl x509 -req -in agency-server.csr -CA root.crt -CAkey root.key "
              "-CAcreateserial -days 825 -copy_extensions copy -out agency-server.crt 2>/dev/null",
              admin),
      "the certificate of docs/offices.md");
  for (const char* file : {"agency-server.key", "agency-server.crt"}) {
    std::filesystem::copy_file(admin / file, db1.folder() / file);
  }
  expectSucceeded(
      db1.shell(
          "sudo -u postgres psql -q < '" PROJECT_SOURCE_DIRECTORY
          "/tools/shared_database.sql' >/dev/null\n"
          "sudo -u postgres psql -q agency -c \"ALTER ROLE clerk PASSWORD '" +
          clerkPassword + "'\" -c \"ALTER ROLE head_office PASSWORD '" + headOfficePassword +
          "'\"\n"
          "install -o postgres -g postgres -m 0600 agency-server.key /etc/postgresql/15/main/\n"
          "install -o postgres -g postgres -m 0644 agency-server.crt /etc/postgresql/15/main/\n"
          "sudo -u postgres tee /etc/postgresql/15/main/conf.d/agency.conf "
          ">/dev/null <<'EOF'\n"
          "listen_addresses = '*'\nssl = on\n"
          "ssl_cert_file = '/etc/postgresql/15/main/agency-server.crt'\n"
          "ssl_key_file = '/etc/postgresql/15/main/agency-server.key'\nEOF\n"
          "echo 'hostssl agency clerk,head_office 192.0.2.0/24 scram-sha-256' "
          ">> /etc/postgresql/15/main/pg_hba.conf\n"
          "pg_ctlcluster 15 main restart\n"),
      "docs/offices.md on db1");
}

// The clerk's connection string of docs/offices.md, on its one server.
inline const std::string kOfficesPageClerk =
    "postgresql://clerk@db.agency.example/agency?sslmode=verify-full";
inline const std::string kOfficesPageHeadOffice =
    "postgresql://head_office@db.agency.example/agency?sslmode=verify-full";

// A console of an office still on docs/offices.md's connection string
// sells one seat of boat route 2, class C, and leaves.
inline void sellOnTheOfficesPageConnection(const test_support::Machine& office, int& sold) {
  using namespace std::chrono_literals;
  using namespace fixtures;
  const test_support::RunResult result =
      test_support::run(console(office, kOfficesPageClerk), office.folder(), "1 2 2 C\n4y\n", 60s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kRegistered + kExitOutput)
      << "an office on docs/offices.md's connection string was cut off\n"
      << result.errors;
  if (result.exitStatus == 0) ++sold;
}

// The lines of a block "at the office that resets", each a travel_agency
// command (--export, --import) run on the office's machine as it stands,
// in the office's folder.
inline void runAtTheOfficeThatResets(const test_support::Machine& office,
                                     const page_blocks::Block& block) {
  using namespace std::chrono_literals;
  for (const std::string& line : block.lines) {
    ASSERT_TRUE(line.starts_with("travel_agency --database '")) << line;
    const std::size_t from = line.find('\'') + 1;
    const std::size_t to = line.find('\'', from);
    std::vector<std::string> arguments = {TRAVEL_AGENCY_BINARY, "--database",
                                          line.substr(from, to - from)};
    std::istringstream rest(line.substr(to + 1));
    for (std::string word; rest >> word;) arguments.push_back(word);
    test_support::Command command = console(office, "");
    command.arguments = office.inside(arguments);
    const test_support::RunResult result = test_support::run(command, office.folder(), "", 60s);
    expectSucceeded(result, line);
  }
}

// Follows the block if it is one that every page on machines has: the one
// on the machine that keeps root.key (makeCertificates for the servers) or
// the one at an office (openOffice); `followed` tells whether it was.
inline void followSharedBlock(const page_blocks::Block& block, const std::filesystem::path& admin,
                              const std::vector<const test_support::Machine*>& servers,
                              const test_support::Machine& office, PageOffice& atOffice,
                              bool& followed, bool resetFirst = true) {
  followed = true;
  if (block.shell && block.where == "on the machine that keeps root.key") {
    makeCertificates(admin, block.text, servers);
  } else if (block.shell && block.where == "at an office") {
    openOffice(office, block, atOffice, resetFirst);
  } else {
    followed = false;
  }
}

}  // namespace page_machines
