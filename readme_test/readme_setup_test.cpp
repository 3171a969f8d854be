// Follows the section "Setting up a shared database" of docs/offices.md as
// it stands, read from that page itself, so that the section and what is
// tested are one text: the database's script and the \password lines, the
// openssl lines, the server's settings and its pg_hba.conf line, then each
// office's lines. It runs them on a private server of its own on
// 127.0.0.1, never on the machine's cluster: "localhost" stands for the
// section's server name, 127.0.0.1/32 for its offices' network and the
// test's certificate folder for the cluster's configuration folder. The
// section's "sudo ..." lines act on the machine's own cluster and are left
// out; "sudo -u postgres psql" runs as psql with the private server's
// superuser in its environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "postgres_client.h"
#include "postgres_installation.h"
#include "postgres_server.h"
#include "process.h"

#ifndef OFFICES_PAGE
#error "OFFICES_PAGE: the page whose set-up section is followed"
#endif

namespace {

using namespace std::chrono_literals;
using namespace fixtures;

// What the section's text stands for on the test's own server.
const char* const kServerName = "db.agency.example";
const char* const kServerNameHere = "localhost";
const char* const kOfficeNetwork = "192.0.2.0/24";
const char* const kOfficeNetworkHere = "127.0.0.1/32";
const char* const kClusterFolder = "/etc/postgresql/15/main/";

// What a console says on the table that the script leaves empty.
const std::string kNoRoutesYet =
    "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them\n";

std::string replacedEverywhere(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The section, its shell lines sorted by who runs them, and the files'
// contents it shows.
struct SetUpSection {
  std::string text;
  std::vector<std::string>
      databaseLines;  // "sudo -u postgres psql ...", without "sudo -u postgres "
  std::vector<std::string> certificateLines;      // "openssl ..."
  std::vector<std::string> machineLines;          // other "sudo ..." lines: left out
  std::vector<std::string> officeLines;           // the office's shell, but travel_agency
  std::vector<std::string> programLines;          // "travel_agency ..."
  std::vector<std::string> settings;              // of the server's conf.d file
  std::vector<std::string> clientAuthentication;  // pg_hba.conf lines
  std::vector<std::string> passwordLines;         // of ~/.pgpass
};

SetUpSection readSection(const std::string& page) {
  std::ifstream in(page);
  std::string line;
  SetUpSection section;
  bool inSection = false;
  bool inShell = false;
  bool inPlain = false;
  bool inHereDocument = false;  // a file's lines in a shell block, up to EOF
  std::vector<std::string> plain;
  // A file's lines, from a here-document or a plain block, by what they are.
  const auto takeFile = [&section, &plain] {
    const auto has = [&plain](const std::string& part) {
      return std::any_of(plain.begin(), plain.end(), [&part](const std::string& l) {
        return l.find(part) != std::string::npos;
      });
    };
    if (has("ssl_cert_file"))
      section.settings = plain;
    else if (has("hostssl"))
      section.clientAuthentication = plain;
    else if (has(":agency:"))
      section.passwordLines = plain;
    else
      ADD_FAILURE() << "a file in the set-up section that the test does not know";
    plain.clear();
  };
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      inSection = line == "## Setting up a shared database";
      continue;
    }
    if (!inSection) continue;
    section.text += line + "\n";
    if (inShell || inPlain) {
      if (inHereDocument) {
        if (line == "EOF") {
          takeFile();
          inHereDocument = false;
        } else {
          plain.push_back(line);
        }
      } else if (line == "```") {
        if (inPlain) takeFile();
        inShell = inPlain = false;
      } else if (inPlain) {
        plain.push_back(line);
      } else if (line.ends_with("<<'EOF'")) {
        // The command that writes the file: the server's (sudo ...) is
        // left out with the machine's lines, and the test writes the
        // office's ~/.pgpass itself, as tee does.
        inHereDocument = true;
        if (line.starts_with("sudo ")) section.machineLines.push_back(line);
      } else if (line.starts_with("sudo -u postgres psql ")) {
        section.databaseLines.push_back(line.substr(std::string("sudo -u postgres ").size()));
      } else if (line.starts_with("sudo ")) {
        section.machineLines.push_back(line);
      } else if (line.starts_with("openssl ")) {
        section.certificateLines.push_back(line);
      } else if (line.starts_with("travel_agency ")) {
        section.programLines.push_back(line);
      } else {
        section.officeLines.push_back(line);
      }
      continue;
    }
    if (line == "```sh")
      inShell = true;
    else if (line == "```")
      inPlain = true;
  }
  return section;
}

// The text between backquotes in the section that starts with the words.
std::string quotedLine(const SetUpSection& section, const std::string& start) {
  const std::size_t at = section.text.find("`" + start);
  if (at == std::string::npos) return "";
  return section.text.substr(at + 1, section.text.find('`', at + 1) - at - 1);
}

// The line of the section as it is run here.
std::string here(std::string line, const std::filesystem::path& certificates) {
  line = replacedEverywhere(line, kServerName, kServerNameHere);
  line = replacedEverywhere(line, kOfficeNetwork, kOfficeNetworkHere);
  return replacedEverywhere(line, kClusterFolder, certificates.string() + "/");
}

// One of travel_agency's lines as the office runs it, with the built program.
std::string withBuiltProgram(const std::string& line) {
  return "'" TRAVEL_AGENCY_BINARY "'" + line.substr(std::string("travel_agency").size());
}

std::string programLine(const SetUpSection& section, const std::string& role,
                        const std::string& option) {
  for (const std::string& line : section.programLines) {
    const bool hasOption = option.empty()
                               ? line.find(" --", line.find("--database") + 10) == std::string::npos
                               : line.find(" " + option + " ") != std::string::npos;
    if (line.find("//" + role + "@") != std::string::npos && hasOption) return line;
  }
  ADD_FAILURE() << "the section has no travel_agency line for " << role << " " << option;
  return "false";
}

// A line of the section in bash, in a process session of its own, which
// has no terminal: psql's \password then reads standard input.
test_support::RunResult runLine(const std::string& line, const std::filesystem::path& directory,
                                std::vector<std::string> environment,
                                const std::string& input = "") {
  test_support::Command command;
  command.arguments = {"/usr/bin/setsid", "--wait", "/bin/bash", "-euo", "pipefail", "-c", line};
  command.environment = std::move(environment);
  return test_support::run(command, directory, input, 60s);
}

void expectSucceeded(const test_support::RunResult& result, const std::string& line) {
  EXPECT_EQ(result.exitStatus, 0) << line << "\n" << result.output << result.errors;
}

// The password that the section's ~/.pgpass line gives the role.
std::string passwordOf(const SetUpSection& section, const std::string& role) {
  for (const std::string& line : section.passwordLines) {
    const std::string fields = ":agency:" + role + ":";
    const std::size_t at = line.find(fields);
    if (at != std::string::npos) return line.substr(at + fields.size());
  }
  ADD_FAILURE() << "no ~/.pgpass line for " << role;
  return "";
}

// The routes table's columns and constraints as the server describes them.
std::string tableDefinition(const std::string& conninfo) {
  return test_support::query(
             conninfo,
             "SELECT (SELECT string_agg(column_name || ' ' || data_type || ' ' || is_nullable, ', '"
             " ORDER BY ordinal_position) FROM information_schema.columns"
             " WHERE table_schema = 'public' AND table_name = 'routes') || ' | ' ||"
             " (SELECT string_agg(conname || ' ' || pg_get_constraintdef(oid), ', ' ORDER BY "
             "conname)"
             " FROM pg_constraint WHERE conrelid = 'public.routes'::regclass)")
      .at(0)
      .at(0);
}

class ReadmeSetUp : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    if (runLine("command -v openssl", certificates_.path(), {}).exitStatus != 0) {
      GTEST_SKIP() << "openssl is not installed";
    }
  }

  test_support::TemporaryDirectory certificates_;
  test_support::TemporaryDirectory home_;
  test_support::TemporaryDirectory office_;
};

TEST_F(ReadmeSetUp, TwoOfficesAsWritten) {
  const SetUpSection section = readSection(OFFICES_PAGE);
  ASSERT_FALSE(section.databaseLines.empty());
  ASSERT_FALSE(section.certificateLines.empty());
  ASSERT_EQ(section.clientAuthentication.size(), 1u);
  for (const std::string& line : section.machineLines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("sudo apt-get install ") ||
                line.starts_with("sudo pg_ctlcluster ") ||
                line.starts_with("sudo install -o postgres ") ||
                line.starts_with("sudo -u postgres tee /etc/postgresql/15/main/") ||
                line.starts_with("sudo -u postgres tee -a /etc/postgresql/15/main/"))
        << "a line for the machine's own server that the test does not know";
  }

  // The authority and the server's certificate, as the section makes them.
  for (const std::string& line : section.certificateLines) {
    expectSucceeded(runLine(here(line, certificates_.path()), certificates_.path(), {}), line);
  }
  std::string why;
  const std::optional<test_support::PostgresInstallation> installation =
      test_support::findPostgresInstallation(&why);
  ASSERT_TRUE(installation) << why;
  installation->handOver(certificates_.path());

  // The section's settings but the addresses, which are the private
  // server's own; its pg_hba.conf line, and the socket for the superuser.
  test_support::PostgresServer::Options options{.tcp = true};
  for (const std::string& setting : section.settings) {
    if (!setting.starts_with("listen_addresses")) {
      options.moreSettings += here(setting, certificates_.path()) + "\n";
    }
  }
  options.clientAuthentication = "local all all trust\n" +
                                 here(section.clientAuthentication.front(), certificates_.path()) +
                                 "\n";
  test_support::PostgresServer server(options);

  // The private server starts with the database and a clerk, which the
  // script is to make, and without the database "postgres" that a cluster
  // made by Debian has and psql connects to by default.
  test_support::execute(server.socketConninfo("template1"), "DROP DATABASE agency");
  test_support::execute(server.socketConninfo("template1"), "DROP ROLE clerk");
  test_support::execute(server.socketConninfo("template1"), "CREATE DATABASE postgres");

  // The database side, twice: the script may be run again.
  const std::vector<std::string> asSuperuser = {
      "PGHOST=" + server.socketDirectory().string(), "PGPORT=" + std::to_string(server.port()),
      "PGUSER=" + std::string(test_support::PostgresServer::kSuperuser),
      "PATH=" + installation->binaries.string() + ":/usr/bin:/bin"};
  for (int pass = 1; pass <= 2; ++pass) {
    for (const std::string& line : section.databaseLines) {
      SCOPED_TRACE("pass " + std::to_string(pass) + ": " + line);
      std::string input;
      const std::size_t at = line.find("\\password ");
      if (at != std::string::npos) {
        const std::string role = line.substr(at + 10, line.find('\'', at) - at - 10);
        input = passwordOf(section, role) + "\n" + passwordOf(section, role) + "\n";
      }
      expectSucceeded(runLine(line, PROJECT_SOURCE_DIRECTORY, asSuperuser, input), line);
    }
  }
  const std::string agency = server.socketConninfo("agency");

  // The script's table is the one that the program's first reset makes.
  test_support::execute(server.socketConninfo("template1"), "CREATE DATABASE program_made");
  {
    test_support::Command reset;
    reset.arguments = {TRAVEL_AGENCY_BINARY, "--database", server.socketConninfo("program_made")};
    ASSERT_EQ(test_support::run(reset, office_.path(), "5 4y\n").exitStatus, 0);
  }
  EXPECT_EQ(tableDefinition(agency), tableDefinition(server.socketConninfo("program_made")));

  // The office: the root certificate copied from the server, the password
  // file as the section's tee makes it (readable by all, until its chmod).
  std::filesystem::copy_file(certificates_ / "root.crt", office_ / "root.crt");
  std::string passwords;
  for (const std::string& line : section.passwordLines) {
    passwords += here(line, certificates_.path()) + "\n";
  }
  test_support::writeFile(home_ / ".pgpass", passwords);
  ::chmod((home_ / ".pgpass").c_str(), 0644);
  const std::vector<std::string> atTheOffice = {"HOME=" + home_.path().string(),
                                                "PGPORT=" + std::to_string(server.port())};
  for (const std::string& line : section.officeLines) {
    expectSucceeded(runLine(here(line, certificates_.path()), office_.path(), atTheOffice), line);
  }
  const auto officeLine = [&](const std::string& role, const std::string& option) {
    return withBuiltProgram(here(programLine(section, role, option), certificates_.path()));
  };

  // Before the first rows, on the script's empty table, a clerk's console
  // says that nothing has filled it yet, and leaves it empty.
  const std::string consoleLine = officeLine("clerk", "");
  {
    const test_support::RunResult empty =
        runLine(consoleLine, office_.path(), atTheOffice, "1 1\n");
    EXPECT_EQ(empty.output, kWelcome + kMenu + kSystemQuestion + kListingHeading + kNoRoutesYet);
    EXPECT_EQ(empty.exitStatus, 1);
    EXPECT_EQ(test_support::query(agency, "SELECT count(*) FROM routes").at(0).at(0), "0");
  }

  // The office's file, with two A seats of air route 1 sold of its four,
  // imported by the office that resets.
  std::filesystem::create_directory(office_ / "data");
  {
    ASSERT_EQ(
        test_support::run(travelAgency(), office_ / "data", "5 1 3 1 A 1 3 1 A 4y\n").exitStatus,
        0);
  }
  const std::string importLine = officeLine("head_office", "--import");
  expectSucceeded(runLine(importLine, office_.path(), atTheOffice), importLine);
  ASSERT_EQ(reservedCountsIn(agency).at(8), "2 0 0");

  // Two clerks' consoles, connected, then each asks for three of the two
  // seats left at once: exactly two are sold.
  test_support::Command consoleCommand;
  consoleCommand.arguments = {"/bin/bash", "-c", consoleLine};
  consoleCommand.environment = atTheOffice;
  {
    test_support::RunningProgram first(consoleCommand, office_.path());
    test_support::RunningProgram second(consoleCommand, office_.path());
    ASSERT_TRUE(first.waitForOutput(kWelcome + kMenu, 20s)) << first.outputSoFar();
    ASSERT_TRUE(second.waitForOutput(kWelcome + kMenu, 20s)) << second.outputSoFar();
    const std::string threeSeats = "1 3 1 A 1 3 1 A 1 3 1 A 4y\n";
    first.send(threeSeats);
    second.send(threeSeats);
    const test_support::RunResult one = first.finish(30s);
    const test_support::RunResult other = second.finish(30s);
    EXPECT_EQ(one.exitStatus, 0) << one.output << one.errors;
    EXPECT_EQ(other.exitStatus, 0) << other.output << other.errors;
    EXPECT_EQ(occurrences(one.output + other.output, kRegistered), 2) << one.output << other.output;
  }
  EXPECT_EQ(reservedCountsIn(agency).at(8), "4 0 0");

  // The clerk may change nothing but the counts: a rename is refused, and
  // a reset with the line that the section quotes.
  EXPECT_THROW(
      test_support::execute("host=127.0.0.1 port=" + std::to_string(server.port()) +
                                " dbname=agency user=clerk sslmode=require password=" +
                                test_support::quotedConninfoValue(passwordOf(section, "clerk")),
                            "UPDATE routes SET route = 'ATHINA-KERKYRA' WHERE slot = 9"),
      test_support::PostgresError);
  const std::string refusedReset = quotedLine(section, "ERROR: The reset was not completed: ");
  ASSERT_FALSE(refusedReset.empty()) << "the section quotes no refused reset";
  const test_support::RunResult reset = runLine(consoleLine, office_.path(), atTheOffice, "5\n");
  EXPECT_EQ(reset.output, kWelcome + kMenu + "\n" + refusedReset + "\n");
  EXPECT_EQ(reset.exitStatus, 1);

  // The export into the folder that the section made, as the clerk.
  const std::string exportLine = officeLine("clerk", "--export");
  expectSucceeded(runLine(exportLine, office_.path(), atTheOffice), exportLine);
  const std::string exported = test_support::readFile(home_ / "agency-backups" / "kratiseis.dat");
  ASSERT_EQ(exported.size(), 672u);
  EXPECT_EQ(int32At(exported, offsetOf(8, reservedA)), 4) << "air route 1's A seats in the export";

  // A reset or the import, not both: after the reset the import is
  // refused with the line that the section quotes.
  const std::string resetLine = officeLine("head_office", "");
  expectSucceeded(runLine(resetLine, office_.path(), atTheOffice, "5 4y\n"), resetLine);
  EXPECT_EQ(reservedCountsIn(agency).at(8), "0 0 0");
  const std::string refusedImport = quotedLine(section, "ERROR: The database already holds routes");
  ASSERT_FALSE(refusedImport.empty()) << "the section quotes no refused import";
  const test_support::RunResult again = runLine(importLine, office_.path(), atTheOffice);
  EXPECT_EQ(again.output, refusedImport + "\n");
  EXPECT_EQ(again.exitStatus, 1);
}

}  // namespace
