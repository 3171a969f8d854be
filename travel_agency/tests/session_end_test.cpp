// However the console ends, its session on the server ends as the library
// ends one (a Terminate message, then the connection closed): the server
// then ends the session without a word. A connection that is merely
// dropped, with the server's last answers unread, reaches it as a reset
// ("could not receive data from client: Connection reset by peer"), and
// one closed without the message as an unexpected end of file, which a
// server logs at debug1; this server logs both, and each session's end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

struct EndCase {
  const char* name;
  bool table;  // a reset first, so that the routes table exists
  std::string input;
  int exitStatus;
  const char* standardOutput = "";       // a file instead of the pipe, where given
  std::vector<std::string> arguments{};  // after --database CONNINFO
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

const EndCase kEnds[] = {
    {"ConfirmedExit", true, "3 1 1\n4y\n", 0},
    {"AnErrorLine", false, "1 1\n", 1},                        // no table: the listing's ERROR line
    {"AnErrorLineAfterAChange", true, "1 2 2 B\n3 2 2\n", 1},  // the row renamed by hand
    {"EndOfInput", true, "3 1 1\n", 2},
    {"StandardOutputLost", true, "3 1 1\n4y\n", 1, "/dev/full"},
    {"AnExport", true, "", 0, "", {"--export", "routes.dat"}},
    {"AFailedExport", true, "", 1, "", {"--export", "no-such-folder/routes.dat"}},
};

// Over the server's socket and over TCP, where a dropped connection with
// answers unread is a reset.
enum class Path { socket, tcp };

std::ostream& operator<<(std::ostream& out, Path path) {
  return out << (path == Path::tcp ? "over TCP" : "on the socket");
}

class SessionEnd : public DatabaseTest,
                   public testing::WithParamInterface<std::tuple<EndCase, Path>> {
 protected:
  test_support::PostgresServer::Options serverOptions() const override {
    return {.tcp = true,
            .clientAuthentication = "local all all trust\nhost all all 127.0.0.1/32 trust\n",
            .moreSettings = "log_min_messages = debug1\nlog_disconnections = on\n"};
  }

  int disconnections() {
    return occurrences(test_support::readFile(server().logFile()), "disconnection:");
  }
};

TEST_P(SessionEnd, EndsTheSessionAsTheLibraryDoes) {
  const auto& [c, path] = GetParam();
  if (c.table) {
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  }
  if (std::string(c.name) == "AnErrorLineAfterAChange") {
    test_support::execute(conninfo(), "UPDATE routes SET route = 'PATRA-KERKYRA' WHERE slot = 6");
  }
  const int before = disconnections();
  const std::string consoleConninfo =
      path == Path::socket ? conninfo()
                           : "host=127.0.0.1 port=" + std::to_string(server().port()) +
                                 " dbname=agency user=postgres";
  test_support::Command command = travelAgencyOn(consoleConninfo, c.arguments);
  command.standardOutputFile = c.standardOutput;
  const test_support::RunResult result = run(command, c.input);
  EXPECT_EQ(result.exitStatus, c.exitStatus) << result.output << result.errors;
  ASSERT_TRUE(waitUntil([&] { return disconnections() > before; }, 10s))
      << "the console's session did not end";
  const std::string log = test_support::readFile(server().logFile());
  EXPECT_EQ(log.find("could not receive data from client"), std::string::npos) << log;
  EXPECT_EQ(log.find("unexpected EOF on client connection"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEnd,
                         testing::Combine(testing::ValuesIn(kEnds),
                                          testing::Values(Path::socket, Path::tcp)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Path::tcp ? "OverTcp"
                                                                        : "OnTheSocket");
                         });

}  // namespace
