// Two offices on one server across a network that fails. The server, in the
// test's own network namespace, listens on two addresses: one office
// connects on the path that the test cuts, the other on a path that stays
// whole, as two towns reach one server over two links.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database_fixtures.h"
#include "network_namespace.h"

namespace fixtures {

// The cut path's address exists only on the namespace's loopback device.
inline constexpr const char* kCutAddress = "192.0.2.10";
inline constexpr const char* kWholeAddress = "127.0.0.1";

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

// Asks until the condition holds or the time is out; tells which.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class TwoOffices : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = test_support::ownNetworkUnavailable()) {
      GTEST_SKIP() << *why;
    }
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    // Once in the process: the namespace keeps it for every test after.
    static const bool addressAdded =
        (test_support::addLoopbackAddress(std::string(kCutAddress) + "/32"), true);
    (void)addressAdded;
    server_.emplace(test_support::PostgresServer::Options{
        .tcp = true,
        .tcpAddress = kCutAddress,
        .clientAuthentication = std::string("local all all trust\n") + "host all all " +
                                kCutAddress + "/32 scram-sha-256\n" + "host all all " +
                                kWholeAddress + "/32 scram-sha-256\n",
        .moreSettings =
            std::string("listen_addresses = '") + kCutAddress + "," + kWholeAddress + "'\n"});
    packets_.emplace();
    test_support::execute(socket(), "GRANT CREATE ON SCHEMA public TO clerk");
    const test_support::RunResult reset = runWholeOffice("5 4y\n");
    ASSERT_EQ(reset.exitStatus, 0) << reset.output;
  }

  test_support::PostgresServer& server() { return *server_; }
  const std::filesystem::path& directory() const { return directory_.path(); }
  // The test's own checks, on the server's Unix socket: no rule touches it.
  std::string socket() const { return server_->socketConninfo(); }

  // The office whose path the test cuts, with the fault library's settings
  // when given.
  test_support::Command cutOffice(std::vector<std::string> faults = {}) const {
    test_support::Command command =
        faults.empty() ? travelAgency() : travelAgencyWithFaults(std::move(faults));
    command.arguments.push_back("--database");
    command.arguments.push_back(server_->tcpConninfo());
    return command;
  }
  // The other office, on the path that stays whole.
  test_support::Command wholeOffice() const {
    return travelAgencyOn(std::string("host=") + kWholeAddress +
                          " port=" + std::to_string(server_->port()) +
                          " dbname=" + test_support::PostgresServer::kDatabase +
                          " user=" + test_support::PostgresServer::kPasswordUser +
                          " password=" + test_support::PostgresServer::kPassword);
  }
  test_support::RunResult runWholeOffice(
      const std::string& input, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return test_support::run(wholeOffice(), directory(), input, timeout);
  }

  // Every packet between the cut office and the server is dropped.
  void cutBothWays() { packets_->dropPort(server_->port(), kCutAddress); }
  // Only the server's packets to the cut office are dropped: what the
  // office sends arrives, no answer and no acknowledgement goes back.
  void cutAnswers() { packets_->dropFromPort(server_->port(), kCutAddress); }

  // "a b c", the reserved counts of each slot.
  std::vector<std::string> allCounts() {
    std::vector<std::string> counts;
    for (const auto& row : test_support::query(socket(),
                                               "SELECT reserved_a || ' ' || reserved_b || ' ' || "
                                               "reserved_c FROM routes ORDER BY slot")) {
      counts.push_back(row[0]);
    }
    return counts;
  }
  std::string reservedCounts(int slot) { return allCounts().at(std::size_t(slot)); }

 private:
  std::optional<test_support::PostgresServer> server_;
  test_support::TemporaryDirectory directory_;
  // Declared last, so that the network is whole again before the server
  // stops.
  std::optional<test_support::PacketFilter> packets_;
};

}  // namespace fixtures
