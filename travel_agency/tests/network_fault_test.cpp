// The console across a network that fails: the server and the consoles in
// the test's own network namespace, over TCP, and nftables dropping the
// server's packets at a chosen instant. However the network breaks, a
// console ends within its bound with its ERROR line, and another office's
// console on the same route goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "network_namespace.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

class NetworkFault : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = test_support::ownNetworkUnavailable()) {
      GTEST_SKIP() << *why;
    }
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    server_.emplace(test_support::PostgresServer::Options{.tcp = true});
    test_support::execute(server_->socketConninfo(), "GRANT CREATE ON SCHEMA public TO clerk");
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  }

  test_support::PostgresServer& server() { return *server_; }
  test_support::Command console() const { return travelAgencyOn(server_->tcpConninfo()); }
  const std::filesystem::path& directory() const { return directory_.path(); }
  test_support::RunResult runConsole(const std::string& input) {
    return test_support::run(console(), directory_.path(), input);
  }
  std::string reservedCounts(int slot) {
    return test_support::query(server_->socketConninfo(),
                               "SELECT reserved_a || ' ' || reserved_b || ' ' || reserved_c "
                               "FROM routes WHERE slot = " +
                                   std::to_string(slot))[0][0];
  }

  test_support::PacketFilter network_;

 private:
  std::optional<test_support::PostgresServer> server_;
  test_support::TemporaryDirectory directory_;
};

// The network goes while the console waits at the menu, and stays gone:
// the next command ends within the bound, and says the connection is lost.
TEST_F(NetworkFault, DropWhileAtTheMenuEndsTheNextCommandWithinTheBound) {
  test_support::RunningProgram waiting(console(), directory());
  ASSERT_TRUE(waiting.waitForOutput(kWelcome + kMenu, 10s));
  network_.dropPort(server().port());
  const auto began = std::chrono::steady_clock::now();
  waiting.send("1 1 3 A\n4y\n");
  const test_support::RunResult result = waiting.finish(40s);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, 25s);
  const std::string before = kWelcome + kMenu + kSystemQuestion + kListingHeading;
  ASSERT_TRUE(result.output.starts_with(before)) << result.output;
  EXPECT_TRUE(result.output.substr(before.size())
                  .starts_with("ERROR: The connection to the database was lost"))
      << result.output;
  EXPECT_EQ(result.exitStatus, 1);
  network_.clear();
  EXPECT_EQ(reservedCounts(2), "0 0 0");
}

}  // namespace
