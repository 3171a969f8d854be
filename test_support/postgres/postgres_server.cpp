// A server is a copy of the template cluster with its own socket folder and
// port, started by this process and watched by a watchdog of its own.
#include "postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "posix_calls.h"
#include "postgres_template.h"
#include "postmaster.h"
#include "process.h"
#include "server_watchdog.h"
#include "test_outcome.h"

namespace test_support {

namespace {

// At most this many failed tests' servers stay in the temporary directory
// at once (each some 40 MB), so that a run in which everything fails does
// not fill the disk; each kept folder holds this file.
constexpr int kMostKeptServers = 20;
constexpr const char* kKeptMark = "KEPT";

int keptServerCount() {
  int count = 0;
  std::error_code ignored;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored)) {
    if (entry.path().filename().string().starts_with("postgres-test-") &&
        std::filesystem::exists(entry.path() / kKeptMark, ignored)) {
      ++count;
    }
  }
  return count;
}

// A port on the (IPv4) address that nothing listens on now: the kernel's
// choice for a socket bound to port 0.
int freePort(const std::string& host) {
  int port = 0;
  ::close(boundTcpSocket(host, &port));
  return port;
}

}  // namespace

// Backslashes protect quotes and backslashes, so it's becomes 'it\'s'; an empty value becomes ''
// and one with spaces stays a single value.
std::string quotedConninfoValue(const std::string& value) {
  std::string text = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') text += '\\';
    text += c;
  }
  return text + "'";
}

bool PostgresServer::available() { return unavailableReason().empty(); }

std::string PostgresServer::unavailableReason() {
  std::string why;
  return findPostgresInstallation(&why) ? std::string() : why;
}

PostgresServer::PostgresServer(Options options)
    : installation_(postgresInstallation()),
      options_(std::move(options)),
      keepIfFailed_(keepingWhatFailuresLeave()) {
  folder_ = makeTemporaryFolder("postgres-test");
  try {
    installation_.handOver(folder_);
    // Kept by the watchdog too, when asked: a test process that crashed
    // or was killed is a failure.
    watchdog_ =
        std::make_unique<ServerWatchdog>(installation_, dataDirectory(), folder_, keepIfFailed_);
    std::filesystem::create_directory(socketDirectory());
    std::filesystem::permissions(socketDirectory(), std::filesystem::perms::owner_all);
    installation_.handOver(socketDirectory());
    if (options_.standbyOf != nullptr) {
      copyAsStandby(*options_.standbyOf);
    } else {
      copyTemplateCluster(installation_, dataDirectory());
    }
    if (!options_.clientAuthentication.empty()) {
      writeClientAuthentication(installation_, dataDirectory(), options_.clientAuthentication);
    } else if (options_.tcp && options_.tcpAddress != "127.0.0.1") {
      writeClientAuthentication(
          installation_, dataDirectory(),
          "local all all trust\nhost all all " + options_.tcpAddress + "/32 scram-sha-256\n");
    }
    if (options_.tcp) {
      startOnAFreePort();
    } else {
      // The port only names the socket, in a folder of its own. It is one
      // that this process holds bound on 127.0.0.1 while the server lives,
      // so that whatever listens on this machine (its own cluster at 5432
      // among them) cannot answer a test that looks for the server there.
      heldPort_ = boundTcpSocket("127.0.0.1", &port_);
      writeServerSettings(installation_, dataDirectory(), socketDirectory(), port_, "", settings());
      start();
    }
  } catch (const std::exception& error) {
    closeIfOpen(heldPort_);
    if (keepIfFailed_) throw std::runtime_error(std::string(error.what()) + "\n" + keptOrRemoved());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  } catch (...) {
    closeIfOpen(heldPort_);
    std::error_code ignored;
    if (!keepIfFailed_) std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

PostgresServer::~PostgresServer() {
  const bool keep = keepIfFailed_ && currentTestFailed();
  try {
    if (running()) stopFast();
  } catch (...) {
    // The watchdog stops it the hard way, and removes the folder unless
    // it is to be kept.
    watchdog_->fire();
  }
  closeIfOpen(heldPort_);
  if (keep) {
    addToCurrentFailure(keptOrRemoved());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PostgresServer::settings() const {
  if (!keepIfFailed_) return options_.moreSettings;
  // Every statement of every session in the log, each line naming its
  // session (%c), role, database and application; the test's own lines
  // come after and win.
  return "log_statement = 'all'\n"
         "log_connections = on\n"
         "log_disconnections = on\n"
         "log_line_prefix = '%m [%p] session %c %q%u@%d %a: '\n" +
         options_.moreSettings;
}

std::string PostgresServer::keptOrRemoved() const {
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  if (keptServerCount() >= kMostKeptServers) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    return "The test's PostgreSQL server is not kept: " + std::to_string(kMostKeptServers) +
           " failed tests' servers are kept already (" + (temporary / "postgres-test-*").string() +
           "); remove them to keep more";
  }
  try {
    writeFile(folder_ / kKeptMark, "");
  } catch (const std::exception&) {
    // Kept all the same, only not counted.
  }
  return "The test's PostgreSQL server is kept (" + std::string(kKeepFailedServersVariable) +
         "=0 turns this off): its folder " + folder_.string() + ", its log " +
         logFile().string();
}

// The kernel's free port is free when asked, not when the server binds it:
// another process may take it in between. That one failure is tried again
// on another port.
void PostgresServer::startOnAFreePort() {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    port_ = freePort(options_.tcpAddress);
    writeServerSettings(installation_, dataDirectory(), socketDirectory(), port_,
                        options_.tcpAddress, settings());
    try {
      start();
      return;
    } catch (const std::runtime_error&) {
      const bool portTaken =
          readFile(logFile()).find("Address already in use") != std::string::npos;
      if (attempt == kAttempts || !portTaken) throw;
    }
  }
}

std::string PostgresServer::socketConninfo(const std::string& database) const {
  return "host=" + quotedConninfoValue(socketDirectory().string()) +
         " port=" + std::to_string(port_) + " dbname=" + quotedConninfoValue(database) +
         " user=" + kSuperuser;
}

std::string PostgresServer::tcpConninfo(const std::string& user, const std::string& password,
                                        const std::string& database) const {
  if (!options_.tcp) throw std::logic_error("this server was started without TCP (Options::tcp)");
  return "host=" + options_.tcpAddress + " port=" + std::to_string(port_) +
         " dbname=" + quotedConninfoValue(database) + " user=" + quotedConninfoValue(user) +
         " password=" + quotedConninfoValue(password);
}

// postmaster_ changes only once startPostmaster() has returned, so after a throw running() is
// still false and start() may be called again.
void PostgresServer::start() {
  if (running()) throw std::logic_error("the server is running already");
  postmaster_ = startPostmaster(installation_, dataDirectory(), logFile(), socketConninfo());
}

// If stopPostmaster() throws, the pid is kept and running() stays true; the destructor relies on
// that to try again.
void PostgresServer::stop(int signal) {
  if (!running()) throw std::logic_error("the server is not running");
  stopPostmaster(postmaster_, signal);
  postmaster_ = -1;
}

// The base backup streams the log it needs, starts at once (a fast
// checkpoint), and writes standby.signal and the primary's connection (-R).
void PostgresServer::copyAsStandby(const PostgresServer& primary) {
  // Connects over the primary's socket, so the primary must be running but needs no TCP. Running
  // as the server's account makes the copied files belong to it.
  runAsServerAccount(installation_,
                     {installation_.program("pg_basebackup").string(), "--pgdata",
                      dataDirectory().string(), "--write-recovery-conf", "--wal-method=stream",
                      "--checkpoint=fast", "--host", primary.socketDirectory().string(), "--port",
                      std::to_string(primary.port()), "--username", kSuperuser});
}

void PostgresServer::promote() {
  runAsServerAccount(installation_, {installation_.program("pg_ctl").string(), "promote", "--wait",
                                     "--pgdata", dataDirectory().string()});
}

// PostgreSQL's postmaster takes SIGQUIT as an immediate shutdown and SIGINT as a fast one.
void PostgresServer::stopImmediate() { stop(SIGQUIT); }
void PostgresServer::stopFast() { stop(SIGINT); }

void PostgresServer::restart() {
  stopFast();
  start();
}

}  // namespace test_support
