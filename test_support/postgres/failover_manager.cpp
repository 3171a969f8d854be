// The manager through its own command, pg_autoctl, on each machine; its
// state read from the monitor's own table.
#include "failover_manager.h"

#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

#include "postgres_client.h"
#include "postgres_installation.h"
#include "postgres_server.h"

namespace test_support {

namespace {

using namespace std::chrono_literals;

// Builds a monitor, two PostgreSQL nodes and an office machine, then answers questions about them
// from the monitor's node table. The constructor works in a fixed order: the monitor, the first
// node until it reports single, the second until it reports secondary, then the settled pair and
// the office's connection string. SQL goes from the test process to the machines' addresses, while
// pg_autoctl commands run in a shell on the monitor's machine. The timed waits share one loop that
// asks again until a count matches.
constexpr const char* kAutoctl = "/usr/bin/pg_autoctl";
constexpr const char* kExtension = "pgautofailover.control";
constexpr const char* kHosts =
    "192.0.2.11 monitor.agency.example\n"
    "192.0.2.12 db1.agency.example\n"
    "192.0.2.13 db2.agency.example\n"
    "192.0.2.20 office.agency.example\n";
constexpr const char* kMonitorData = "/var/lib/postgresql/monitor";
// Both nodes can use the same path, since each machine mounts a folder of its own over
// /var/lib/postgresql.
constexpr const char* kNodeData = "/var/lib/postgresql/node";
// The index means the same node here, in kNodeAddresses and in node(); the names and addresses
// must also agree with kHosts.
const char* const kNodeHosts[] = {"db1.agency.example", "db2.agency.example"};
const char* const kNodeAddresses[] = {"192.0.2.12", "192.0.2.13"};

// Without a newline, rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
// "note\nuri\n" gives "uri".
std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Whether the monitor's query gives the count within the time.
bool monitorCounts(const std::string& conninfo, const std::string& sql, const std::string& count,
                   std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The time is checked only between queries, so a slow one can overrun it, and a timeout of zero
  // gives false without asking.
  while (std::chrono::steady_clock::now() < end) {
    try {
      // Values are compared as text, so callers pass "1" or "2"; a count(*) has one row even when
      // nothing matches.
      if (query(conninfo, sql).at(0).at(0) == count) return true;
    } catch (const PostgresError&) {
      // The monitor is busy or restarting: ask again.
    }
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

}  // namespace

std::optional<std::string> FailoverManager::unavailable() {
  if (std::optional<std::string> why = machinesUnavailable()) return why;
  if (!PostgresServer::available()) return PostgresServer::unavailableReason();
  if (::access(kAutoctl, X_OK) != 0)
    return "pg_auto_failover is not installed (apt-get install pg-auto-failover-cli "
           "postgresql-15-auto-failover)";
  // Debian's server of version V has its extensions in /usr/share/postgresql/V.
  std::string why;
  const std::optional<PostgresInstallation> installation = findPostgresInstallation(&why);
  const std::string version = installation->binaries.parent_path().filename().string();
  const std::string extension = "/usr/share/postgresql/" + version + "/extension/" + kExtension;
  if (::access(extension.c_str(), R_OK) != 0)
    return "pg_auto_failover's extension is not installed (apt-get install postgresql-" + version +
           "-auto-failover)";
  return std::nullopt;
}

// The port lies between 20000 and 49999, and the monitor and both nodes share it, each at its own
// address. If a step throws, the machines made so far are ended as the members are destroyed.
FailoverManager::FailoverManager() {
  // A port that nothing else on these private machines uses either.
  port_ = 20000 + int(std::random_device{}() % 30000);
  const std::string port = std::to_string(port_);
  monitor_ = std::make_unique<Machine>("monitor", "192.0.2.11", kHosts);
  first_ = std::make_unique<Machine>("db1", kNodeAddresses[0], kHosts);
  second_ = std::make_unique<Machine>("db2", kNodeAddresses[1], kHosts);
  office_ = std::make_unique<Machine>("office", "192.0.2.20", kHosts);

  const std::string ctl = postgresInstallation().program("pg_ctl").string();
  // spawn() returns at once, so the wait below decides whether the monitor works. The log's name
  // must stay the one that report() reads.
  monitor_->spawn(
      {kAutoctl, "create", "monitor", "--pgdata", kMonitorData, "--pgport", port, "--hostname",
       "monitor.agency.example", "--auth", "trust", "--ssl-self-signed", "--pgctl", ctl, "--run"},
      monitor_->folder() / "pg_autoctl.log", true);
  // Up once it answers this process over the network, as the queries below
  // ask it: its own socket answers before its pg_hba.conf lets the network
  // in.
  if (!monitorCounts(monitorConninfo(),
                     "SELECT count(*) FROM pgautofailover.formation WHERE formationid = 'default'",
                     "1", 180s))
    throw std::runtime_error("the monitor did not start:\n" + report());

  // The nodes find this name in the hosts file mounted on their machines; the connection strings
  // this process uses itself give addresses instead.
  const std::string monitorUri = "postgres://autoctl_node@monitor.agency.example:" + port +
                                 "/pg_auto_failover?sslmode=require";
  for (int index = 0; index < 2; ++index) {
    node(index).spawn({kAutoctl,          "create",   "postgres", "--pgdata",
                       kNodeData,         "--pgport", port,       "--hostname",
                       kNodeHosts[index], "--dbname", "agency",   "--monitor",
                       monitorUri,        "--auth",   "trust",    "--ssl-self-signed",
                       "--pg-hba-lan",    "--pgctl",  ctl,        "--run"},
                      node(index).folder() / "pg_autoctl.log", true);
    // One node at a time: the first becomes the primary alone ("single").
    const char* wanted = index == 0 ? "single" : "secondary";
    bool reached = false;
    // 450 tries with 200 ms between them allow at least 90 seconds. Before the node registers
    // there is no row, which counts as not reached. For the second node, every tenth try (0, 10,
    // 20, ...) also asks for a checkpoint, whose result is ignored.
    for (int tries = 0; tries < 450 && !reached; ++tries) {
      const Rows rows = query(monitorConninfo(),
                              "SELECT reportedstate FROM pgautofailover.node WHERE nodehost = '" +
                                  std::string(kNodeHosts[index]) + "'");
      reached = rows.size() == 1 && rows[0][0] == wanted;
      if (reached) break;
      // The standby's base backup starts with a checkpoint on the primary,
      // spread over minutes unless someone asks for one at once.
      if (index == 1 && tries % 10 == 0)
        first_->shell("sudo -u postgres psql -Atq -p " + port + " -d agency -c CHECKPOINT");
      std::this_thread::sleep_for(200ms);
    }
    if (!reached)
      throw std::runtime_error(std::string(kNodeHosts[index]) + " never became " + wanted + ":\n" +
                               report());
  }
  // The loop above saw only what each node reported in its turn; this waits until both have also
  // reached the state the monitor assigned them.
  if (!waitForPrimary(0, 120s)) throw std::runtime_error("no primary and secondary:\n" + report());
  officeConninfo_ =
      lastLine(pgAutoctl("show uri --formation default --pgdata " + std::string(kMonitorData)));
}

// Members go in reverse order of declaration: the office, the second node, the first, and the
// monitor last.
FailoverManager::~FailoverManager() = default;

std::string FailoverManager::monitorConninfo() const {
  return "host=192.0.2.11 port=" + std::to_string(port_) +
         " dbname=pg_auto_failover user=autoctl_node sslmode=require connect_timeout=5";
}

std::string FailoverManager::nodeConninfo(int index) const {
  return "host=" + std::string(kNodeAddresses[index]) + " port=" + std::to_string(port_) +
         " dbname=agency user=postgres sslmode=require connect_timeout=5";
}

// Both states must be primary, so a node in wait_primary, or one being demoted, gives -1.
int FailoverManager::primary() const {
  const Rows rows = query(monitorConninfo(),
                          "SELECT nodehost FROM pgautofailover.node "
                          "WHERE reportedstate = 'primary' AND goalstate = 'primary'");
  if (rows.size() != 1) return -1;
  return rows[0][0] == kNodeHosts[0] ? 0 : 1;
}

bool FailoverManager::waitForPrimary(int index, std::chrono::seconds timeout) const {
  // The count is 2 only when both rows fit: for index 0, db1 as primary and db2 as secondary, each
  // already in its goal state.
  return monitorCounts(monitorConninfo(),
                       "SELECT count(*) FROM pgautofailover.node WHERE reportedstate = goalstate "
                       "AND ((nodehost = '" +
                           std::string(kNodeHosts[index]) +
                           "' AND reportedstate = 'primary') OR (nodehost = '" +
                           kNodeHosts[1 - index] + "' AND reportedstate = 'secondary'))",
                       "2", timeout);
}

bool FailoverManager::waitForNewPrimary(int index, std::chrono::seconds timeout) const {
  // Only this node's row is asked for, so whatever the monitor still holds about the lost node
  // cannot delay the answer.
  return monitorCounts(monitorConninfo(),
                       "SELECT count(*) FROM pgautofailover.node WHERE reportedstate = goalstate "
                       "AND reportedstate IN ('primary', 'wait_primary') AND nodehost = '" +
                           std::string(kNodeHosts[index]) + "'",
                       "1", timeout);
}

// The arguments go into a shell line unquoted, so the shell splits and expands them. On success
// only the standard output is returned; the error output appears in the exception alone.
std::string FailoverManager::pgAutoctl(const std::string& arguments) const {
  const RunResult result =
      monitor_->shell("sudo -u postgres " + std::string(kAutoctl) + " " + arguments);
  if (result.exitStatus != 0)
    throw std::runtime_error("pg_autoctl " + arguments + " failed:\n" + result.output +
                             result.errors);
  return result.output;
}

void FailoverManager::performSwitchover() const {
  pgAutoctl("perform switchover --pgdata " + std::string(kMonitorData));
}

std::string FailoverManager::report() const {
  // "2>&1 || true" puts a failing command's message into the report instead of failing the line,
  // so a broken monitor still leaves something to read.
  std::string text = monitor_
                         ->shell("sudo -u postgres " + std::string(kAutoctl) +
                                 " show state --pgdata " + kMonitorData + " 2>&1 || true")
                         .output;
  for (const Machine* machine : {monitor_.get(), first_.get(), second_.get()}) {
    if (machine == nullptr) continue;
    text += "--- " + machine->name() + "\n" +
            machine
                ->shell("tail -n 30 '" + (machine->folder() / "pg_autoctl.log").string() +
                        "' 2>&1 || true")
                .output;
  }
  return text;
}

}  // namespace test_support
