// A private database server for each test, and the console on it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "postgres_client.h"
#include "postgres_server.h"
#include "process.h"

namespace fixtures {

// The console on the given database.
inline test_support::Command travelAgencyOn(const std::string& conninfo,
                                            std::vector<std::string> moreArguments = {}) {
  test_support::Command command = travelAgency();
  command.arguments.push_back("--database");
  command.arguments.push_back(conninfo);
  for (std::string& argument : moreArguments) command.arguments.push_back(std::move(argument));
  return command;
}

// The rights on the console keys that tools/shared_database.sql gives a
// clerk, for a test that gives the clerk its rights on the routes itself.
inline const std::string kClerksKeyRights =
    "GRANT SELECT, INSERT (console, key), UPDATE (key, written_at), DELETE ON console_keys TO "
    "clerk";

// Asks until the condition holds or the time is out; tells which.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Each line that the console wrote on standard error is a line that tells
// of a wait for the database.
inline testing::AssertionResult onlyWaitingLines(const std::string& errors) {
  std::size_t at = 0;
  while (at < errors.size()) {
    const std::size_t end = errors.find('\n', at);
    if (end == std::string::npos) return testing::AssertionFailure() << "unended: " << errors;
    const std::string line = errors.substr(at, end - at);
    if (!line.starts_with("travel_agency: waiting for ") || !line.ends_with(" s)")) {
      return testing::AssertionFailure() << "not a waiting line: " << line;
    }
    at = end + 1;
  }
  return testing::AssertionSuccess();
}

// A process held stopped (SIGSTOP), a server's session or a console; it
// goes on again (SIGCONT) when this ends, whatever happened, so that it
// can end.
struct StoppedSession {
  pid_t pid = 0;
  StoppedSession() = default;
  StoppedSession(const StoppedSession&) = delete;
  StoppedSession& operator=(const StoppedSession&) = delete;
  ~StoppedSession() {
    if (pid > 0) ::kill(pid, SIGCONT);
  }
};

// Stops the server process of the console's one session on the database,
// for a test of a session that never answers.
inline void stopConsoleSession(const std::string& conninfo, StoppedSession& stopped) {
  const test_support::Rows sessions = test_support::query(
      conninfo, "SELECT pid FROM pg_stat_activity WHERE application_name = 'travel_agency'");
  ASSERT_EQ(sessions.size(), 1u);
  const pid_t session = std::stoi(sessions[0][0]);
  ASSERT_EQ(::kill(session, SIGSTOP), 0);
  stopped.pid = session;
}

// The reserved counts of every slot of the database, as "a b c" per slot.
inline std::vector<std::string> reservedCountsIn(const std::string& conninfo) {
  std::vector<std::string> counts;
  for (const auto& row : test_support::query(conninfo,
                                             "SELECT reserved_a || ' ' || reserved_b || ' ' || "
                                             "reserved_c FROM routes ORDER BY slot")) {
    counts.push_back(row[0]);
  }
  return counts;
}

// Every test starts its own server, with no routes table yet, and a
// directory of its own in which the console runs; in that directory no
// reservation file may ever appear.
class DatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    server_.emplace(serverOptions());
  }
  void TearDown() override {
    EXPECT_FALSE(std::filesystem::exists(directory_ / "kratiseis.dat"))
        << "the console on a database wrote a reservation file";
  }
  virtual test_support::PostgresServer::Options serverOptions() const { return {}; }

  test_support::PostgresServer& server() { return *server_; }
  std::string conninfo() const { return server_->socketConninfo(); }
  test_support::Command console() const { return travelAgencyOn(conninfo()); }
  const std::filesystem::path& directory() const { return directory_.path(); }

  test_support::RunResult run(const test_support::Command& command, const std::string& input) {
    return test_support::run(command, directory_.path(), input);
  }
  test_support::RunResult runConsole(const std::string& input) { return run(console(), input); }

  // Fills an empty database with the records of a reservation file image,
  // through the console's own import.
  void load(const std::string& image) {
    const std::filesystem::path file = scratch_ / "load.dat";
    test_support::writeFile(file, image);
    const test_support::RunResult result = run(travelAgencyOn(conninfo(), {"--import", file}), "");
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  }

  // The table's rows as a reservation file image, through the export; no
  // value when the table does not exist.
  std::optional<std::string> stored() {
    if (!tableExists()) return std::nullopt;
    const std::filesystem::path file = scratch_ / "stored.dat";
    const test_support::RunResult result = run(travelAgencyOn(conninfo(), {"--export", file}), "");
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    return test_support::readFile(file);
  }

  bool tableExists() {
    return test_support::query(conninfo(), "SELECT to_regclass('routes') IS NOT NULL")[0][0] == "t";
  }

  // The reserved counts of every slot, as "a b c" per slot.
  std::vector<std::string> reservedCounts() { return reservedCountsIn(conninfo()); }

  // For a proxy in front of the server's socket: the socket file, the one
  // of the same name in the proxy's folder, and the connection string of
  // conninfo() through that one.
  std::filesystem::path serverSocket() const { return server_->socketDirectory() / socketName(); }
  std::filesystem::path socketIn(const std::filesystem::path& folder) const {
    return folder / socketName();
  }
  std::string conninfoIn(const std::filesystem::path& folder) const {
    return "host=" + folder.string() + " port=" + std::to_string(server_->port()) +
           " dbname=agency user=postgres";
  }

 private:
  std::string socketName() const { return ".s.PGSQL." + std::to_string(server_->port()); }

  std::optional<test_support::PostgresServer> server_;
  test_support::TemporaryDirectory directory_;
  test_support::TemporaryDirectory scratch_;
};

}  // namespace fixtures
