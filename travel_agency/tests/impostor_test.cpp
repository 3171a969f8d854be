// The console against an impostor on the server's address, which refuses
// TLS, asks for the password in clear and answers it with an error whose
// text holds terminal control sequences. By default the console sends it
// nothing but the request for TLS; what it says reaches the terminal as
// one printable line.
#include <gtest/gtest.h>

#include <string>

#include "impostor_server.h"
#include "network_fixtures.h"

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

}  // namespace
