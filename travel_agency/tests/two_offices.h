// Two offices on one server across a network that fails. The server, in the
// test's own network namespace, listens on two addresses: one office
// connects on the path that the test cuts, the other on a path that stays
// whole, as two towns reach one server over two links.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "network_fixtures.h"

namespace fixtures {

// The cut path is the server's address that is not a loopback one.
inline const std::string kCutAddress = kServerAddress;
inline const std::string kWholeAddress = "127.0.0.1";

inline const std::string kCommitLost =
    "ERROR: The connection to the database was lost while the change was being committed; it may "
    "or may not have been saved\n";
inline const std::string kConnectionLost = "ERROR: The connection to the database was lost: ";

// Seconds since a start, for the bounds and for the report of a test that
// broke one.
class Stopwatch {
 public:
  std::chrono::duration<double> elapsed() const {
    return std::chrono::steady_clock::now() - began_;
  }

 private:
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

class TwoOffices : public OwnNetwork {
 protected:
  void SetUp() override {
    OwnNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    server_.emplace(test_support::PostgresServer::Options{
        .tcp = true,
        .tcpAddress = kCutAddress,
        .clientAuthentication = "local all all trust\nhost all all " + kCutAddress +
                                "/32 scram-sha-256\nhost all all " + kWholeAddress +
                                "/32 scram-sha-256\n",
        .moreSettings = "listen_addresses = '" + kCutAddress + "," + kWholeAddress + "'\n"});
    packets_.emplace();
    // The clerk's reset makes the table, so the clerk may reset it again.
    test_support::execute(socket(), "GRANT CREATE ON SCHEMA public TO clerk");
    const test_support::RunResult reset = runWholeOffice("5 4y\n");
    ASSERT_EQ(reset.exitStatus, 0) << reset.output;
  }

  test_support::PostgresServer& server() { return *server_; }
  const std::filesystem::path& directory() const { return directory_.path(); }
  // The test's own checks, on the server's Unix socket: no rule touches it.
  std::string socket() const { return server_->socketConninfo(); }

  // The office whose path the test cuts, with the fault library's settings
  // when given. In plain text: what is cut is the network, not TLS, and
  // the fault library finds a statement in what the console sends.
  test_support::Command cutOffice(std::vector<std::string> faults = {}) const {
    return office(server_->tcpConninfo() + " sslmode=disable", std::move(faults));
  }
  // The other office, on the path that stays whole.
  test_support::Command wholeOffice() const {
    return office("host=" + kWholeAddress + " port=" + std::to_string(server_->port()) +
                      " dbname=" + test_support::PostgresServer::kDatabase +
                      " user=" + test_support::PostgresServer::kPasswordUser +
                      " password=" + test_support::PostgresServer::kPassword,
                  {});
  }
  test_support::RunResult runWholeOffice(
      const std::string& input, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return test_support::run(wholeOffice(), directory(), input, timeout);
  }

  // The cut office given a bound of its own on every wait for the
  // database (--timeout).
  test_support::Command cutOfficeWithin(int seconds, std::vector<std::string> faults = {}) const {
    test_support::Command command = cutOffice(std::move(faults));
    command.arguments.push_back("--timeout");
    command.arguments.push_back(std::to_string(seconds));
    return command;
  }

  // The port of the cut office's connection that the server has now.
  int cutOfficesPort() {
    return std::stoi(test_support::query(socket(),
                                         "SELECT client_port FROM pg_stat_activity WHERE "
                                         "client_addr = '" +
                                             kCutAddress + "'")
                         .at(0)
                         .at(0));
  }
  // Only that connection's packets are dropped: its batch never reaches
  // the server, and no answer comes back, while new connections go through.
  void dropConnectionOfPort(int clientPort) {
    packets_->addRule("tcp sport " + std::to_string(clientPort) + " drop");
    packets_->addRule("tcp dport " + std::to_string(clientPort) + " drop");
  }
  // Only the server's packets on that connection: what the office sends
  // there arrives, no answer goes back.
  void dropAnswersOfPort(int clientPort) {
    packets_->addRule("tcp dport " + std::to_string(clientPort) + " drop");
  }

  // Every packet between the cut office and the server is dropped.
  void cutBothWays() { packets_->dropPort(server_->port(), kCutAddress); }
  // Only the server's packets to the cut office are dropped: what the
  // office sends arrives, no answer and no acknowledgement goes back.
  void cutAnswers() { packets_->dropFromPort(server_->port(), kCutAddress); }
  // No new connection to the server on the cut path: the first packet of
  // each is dropped, while the connections made go on.
  void dropNewConnections() {
    packets_->addRule("ip daddr " + kCutAddress + " tcp dport " + std::to_string(server_->port()) +
                      " tcp flags & (syn | ack) == syn drop");
  }
  // The cut path whole again.
  void healTheCut() { packets_->clear(); }

  // "a b c", the reserved counts of each slot.
  std::vector<std::string> allCounts() { return reservedCountsIn(socket()); }
  std::string reservedCounts(int slot) { return allCounts().at(std::size_t(slot)); }

 private:
  test_support::Command office(const std::string& conninfo, std::vector<std::string> faults) const {
    test_support::Command command =
        faults.empty() ? travelAgency() : travelAgencyWithFaults(std::move(faults));
    command.arguments.push_back("--database");
    command.arguments.push_back(conninfo);
    for (std::string& variable : officeEnvironment()) {
      command.environment.push_back(std::move(variable));
    }
    return command;
  }

  std::optional<test_support::PostgresServer> server_;
  test_support::TemporaryDirectory directory_;
  // Declared last, so that the network is whole again before the server
  // stops.
  std::optional<test_support::PacketFilter> packets_;
};

}  // namespace fixtures
