// The console against an impostor on the server's address, which refuses
// TLS, asks for the password in clear and answers it with an error whose
// text holds terminal control sequences. By default the console sends it
// nothing but the request for TLS; what it says reaches the terminal as
// one printable line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "impostor_server.h"
#include "network_fixtures.h"
#include "posix_calls.h"

using namespace fixtures;

namespace {

// The request for TLS that opens a connection: its length (8) and code.
const std::string kTlsRequest("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8);

struct ImpostorCase {
  const char* name;
  const char* settings;  // after host, port, database, user and password
  bool passwordSent;     // else the impostor got the request for TLS alone
  std::string output;    // {port}: the impostor's
};

std::ostream& operator<<(std::ostream& out, const ImpostorCase& c) { return out << c.name; }

const std::string kNoTls =
    "ERROR: Could not connect to the database: connection to server at \"192.0.2.10\", port "
    "{port} failed: server does not support SSL, but SSL was required\n";

const ImpostorCase kImpostorCases[] = {
    {"DefaultSendsNoPassword", "", false, kNoTls},
    // require does not go on without TLS (it would send the password to an
    // impostor that has a certificate of its own, which it does not check).
    {"RequireSendsNoPasswordWithoutTls", " sslmode=require", false, kNoTls},
    // The office's choice: prefer goes on without TLS, and the password
    // goes in clear.
    {"PreferSendsThePasswordInClear", " sslmode=prefer", true,
     "ERROR: The database refused the login: connection to server at \"192.0.2.10\", port {port} "
     "failed: FATAL: password authentication failed?]0;owned??[2J?[H?31m?1m?nigol DETAIL: try "
     "again??[0m\n"},
};

class Impostor : public OwnNetwork, public testing::WithParamInterface<ImpostorCase> {};

TEST_P(Impostor, GetsNoPasswordByDefaultAndCannotCommandTheTerminal) {
  const ImpostorCase& c = GetParam();
  ImpostorServer impostor(kServerAddress);
  const std::string port = std::to_string(impostor.port());
  const test_support::RunResult result =
      runConsole("host=" + kServerAddress + " port=" + port +
                     " dbname=agency user=clerk password=" + kPassword + c.settings,
                 kReservation);
  EXPECT_EQ(result.output, filledIn(c.output, {{"port", port}}));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output.find(kPassword), std::string::npos);
  const std::string received = impostor.received();
  if (c.passwordSent) {
    EXPECT_NE(received.find(kPassword), std::string::npos);
  } else {
    EXPECT_EQ(received, kTlsRequest);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Impostor, testing::ValuesIn(kImpostorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same impostor, named by a connection service, which holds the host,
// the port, the database, clerk and the password; the service is named in
// the connection string or by PGSERVICE, and found where the case puts its
// file. The system's configuration folder is always the test's own.
enum class ServiceFile {
  inHome,      // ~/.pg_service.conf
  named,       // the file that PGSERVICEFILE names
  system,      // pg_service.conf in PGSYSCONFDIR
  none,        // no file anywhere
  unreadable,  // PGSERVICEFILE names a socket, which cannot be opened
};

struct ServiceCase {
  const char* name;
  ServiceFile file;
  const char* conninfo;
  bool byPgService;      // PGSERVICE=agency as well
  const char* settings;  // more lines of the section
  std::string received;  // what the impostor got: kTlsRequest, "" or kPassword within
  std::string output;    // {port}: the impostor's; {file}: the service file
};

std::ostream& operator<<(std::ostream& out, const ServiceCase& c) { return out << c.name; }

const ServiceCase kServiceCases[] = {
    {"ServiceInTheString", ServiceFile::inHome, "service=agency", false, "", kTlsRequest, kNoTls},
    {"PgServiceUnderADatabaseName", ServiceFile::named, "dbname=agency", true, "", kTlsRequest,
     kNoTls},
    {"SystemServiceFile", ServiceFile::system, "service=agency", false, "", kTlsRequest, kNoTls},
    {"ServiceNamingVerifyFull", ServiceFile::inHome, "service=agency", false,
     "sslmode=verify-full\n", kTlsRequest, kNoTls},
    // The office's choice, in the service as in the string.
    {"ServiceNamingPrefer", ServiceFile::inHome, "service=agency", false, "sslmode=prefer\n",
     kPassword,
     "ERROR: The database refused the login: connection to server at \"192.0.2.10\", port {port} "
     "failed: FATAL: password authentication failed?]0;owned??[2J?[H?31m?1m?nigol DETAIL: try "
     "again??[0m\n"},
    // Refused before anything is sent, by the library's own line.
    {"MissingService", ServiceFile::none, "service=agency", false, "", "",
     "ERROR: Could not connect to the database: definition of service \"agency\" not found\n"},
    {"UnreadableServiceFile", ServiceFile::unreadable, "dbname=agency", true, "", "",
     "ERROR: Could not connect to the database: service file \"{file}\" not found\n"},
};

// A Unix socket where a file is expected: it exists, and opening it fails
// even for root.
void bindSocketAt(const std::filesystem::path& path) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = test_support::unixSocketAddress(path);
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(socket);
}

class ImpostorByService : public OwnNetwork, public testing::WithParamInterface<ServiceCase> {};

TEST_P(ImpostorByService, GetsNoPasswordByDefaultWhereverTheServiceNamesIt) {
  const ServiceCase& c = GetParam();
  ImpostorServer impostor(kServerAddress);
  const std::string port = std::to_string(impostor.port());
  const std::string section = "[agency]\nhost=" + kServerAddress + "\nport=" + port +
                              "\ndbname=agency\nuser=clerk\npassword=" + kPassword + "\n" +
                              c.settings;
  test_support::TemporaryDirectory system;
  test_support::TemporaryDirectory elsewhere;
  std::vector<std::string> environment = {"PGSYSCONFDIR=" + system.path().string()};
  if (c.byPgService) environment.push_back("PGSERVICE=agency");
  std::filesystem::path file;
  switch (c.file) {
    case ServiceFile::inHome:
      file = home() / ".pg_service.conf";
      break;
    case ServiceFile::named:
    case ServiceFile::unreadable:
      file = elsewhere / "services";
      environment.push_back("PGSERVICEFILE=" + file.string());
      break;
    case ServiceFile::system:
      file = system / "pg_service.conf";
      break;
    case ServiceFile::none:
      break;
  }
  if (c.file == ServiceFile::unreadable) {
    bindSocketAt(file);
  } else if (!file.empty()) {
    test_support::writeFile(file, section);
  }
  const test_support::RunResult result = runConsole(c.conninfo, kReservation, environment);
  EXPECT_EQ(result.output, filledIn(c.output, {{"port", port}, {"file", file.string()}}));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output.find(kPassword), std::string::npos);
  const std::string received = impostor.received();
  if (c.received == kPassword) {
    EXPECT_NE(received.find(kPassword), std::string::npos);
  } else {
    EXPECT_EQ(received, c.received);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImpostorByService, testing::ValuesIn(kServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
