// A private PostgreSQL server for one test: its own data folder and socket
// folder under the temporary directory, reachable on that Unix socket and,
// when asked, on one TCP address (127.0.0.1 unless told). Stopped and
// removed by the destructor, and by a watchdog when the test process ends
// without running it. In a test program the server logs every statement,
// and the folder of a test that failed (or of a test process that ended
// without its destructors) stays, named in the test's failure, unless
// KEEP_FAILED_TEST_SERVERS=0 is in the environment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "postgres_installation.h"
#include "postgres_template.h"

namespace test_support {

class ServerWatchdog;

// Single quotes around a conninfo value, as libpq reads them.
std::string quotedConninfoValue(const std::string& value);

class PostgresServer {
 public:
  // The template's roles and database (postgres_template.h), in every
  // server from the start.
  static constexpr const char* kSuperuser = template_cluster::kSuperuser;
  static constexpr const char* kPasswordUser = template_cluster::kPasswordUser;
  static constexpr const char* kPassword = template_cluster::kPassword;
  static constexpr const char* kDatabase = template_cluster::kDatabase;

  struct Options {
    bool tcp = false;  // listen on tcpAddress at a free port as well
    // Another address only inside a network namespace of the test's own.
    std::string tcpAddress = "127.0.0.1";
    // The whole of pg_hba.conf; empty: trusted on the socket, a password
    // (scram-sha-256) from tcpAddress.
    std::string clientAuthentication{};
    // Lines added to the server's own settings (ssl = on, ...).
    std::string moreSettings{};
    // A standby of this running server instead of a copy of the template:
    // its data is the primary's base backup, and it streams the primary's
    // write-ahead log from the primary's socket, until promote().
    const PostgresServer* standbyOf = nullptr;
  };

  // Whether servers can be started here; the reason for GTEST_SKIP() when not.
  static bool available();
  static std::string unavailableReason();

  // Starts the server and waits until it accepts connections; throws with
  // the server's log when it does not.
  PostgresServer() : PostgresServer(Options{}) {}
  explicit PostgresServer(Options options);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // host=<socket folder> port=<port> dbname=<database> user=<superuser>
  std::string socketConninfo(const std::string& database = kDatabase) const;
  // host=<tcp address> port=<port> dbname=<database> user=<user> password=<password>;
  // throws unless the server was started with tcp.
  std::string tcpConninfo(const std::string& user = kPasswordUser,
                          const std::string& password = kPassword,
                          const std::string& database = kDatabase) const;

  // As pg_ctl stop -m immediate: no checkpoint, every session cut off, the
  // next start recovers from the write-ahead log. Waits for the end.
  void stopImmediate();
  // As pg_ctl stop -m fast: sessions are ended, a checkpoint written.
  void stopFast();
  // Starts the stopped server again on the same data, socket and port.
  void start();
  void restart();
  // Makes a standby the primary, as pg_ctl promote: it takes writes once
  // this returns.
  void promote();
  bool running() const { return postmaster_ > 0; }

  pid_t postmasterPid() const { return postmaster_; }
  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }  // holds all below
  std::filesystem::path dataDirectory() const { return folder_ / "data"; }
  std::filesystem::path socketDirectory() const { return folder_ / "socket"; }
  std::filesystem::path logFile() const { return folder_ / "server.log"; }

 private:
  void stop(int signal);
  void startOnAFreePort();
  // The server's settings: the test's own, after the logging of every
  // statement where a failure's server is to be kept.
  std::string settings() const;
  // Keeps the failed test's folder, marked as kept, or removes it where
  // enough are kept already; gives what the failure says of it.
  std::string keptOrRemoved() const;
  void copyAsStandby(const PostgresServer& primary);

  PostgresInstallation installation_;
  std::filesystem::path folder_;
  int port_ = 0;
  int heldPort_ = -1;  // the socket that holds port_ on 127.0.0.1, without TCP
  Options options_;
  bool keepIfFailed_;  // a failed test's folder stays (test_support::keepingWhatFailuresLeave)
  pid_t postmaster_ = -1;
  std::unique_ptr<ServerWatchdog> watchdog_;
};

}  // namespace test_support
