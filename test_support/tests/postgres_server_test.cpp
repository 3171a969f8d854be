// The tests' private PostgreSQL server: reachable where it should be and
// nowhere else, durable across a hard stop, and gone when its test process
// ends however it ends.
#include <gtest/gtest.h>

#if HAVE_POSTGRES_TEST_SUPPORT

#include <libpq-fe.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "gtest_process.h"
#include "postgres_client.h"
#include "postgres_server.h"
#include "process.h"
#include "test_outcome.h"

namespace {

using test_support::canConnect;
using test_support::execute;
using test_support::PostgresServer;
using test_support::query;
using test_support::Rows;

// Base of every fixture here, so the skip below also covers the parameterised tests derived from
// it.
class PostgresServerTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no body tries to start a server
  // where none can be had.
  void SetUp() override {
    if (!PostgresServer::available()) GTEST_SKIP() << PostgresServer::unavailableReason();
  }
};

// A process that has ended; a zombie left to a parent that does not reap
// counts as ended.
bool processGone(pid_t pid) {
  // The entry vanishes once the process has been reaped, so failing to open it means gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' is what marks
  // its end. In "4242 (postgres) Z 1" it is at index 14 and the state letter at 16.
  const std::size_t end = line.rfind(')');
  // A line that is empty or too short counts as still running.
  return end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'Z';
}

// Polls every 20 ms. The condition is tested before the clock, so it runs at least once even with
// a time of zero, and once more after the last sleep before giving up.
template <typename Condition>
bool becomesTrueWithin(std::chrono::milliseconds time, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(PostgresServerTest, AnswersOnItsSocketAsConfigured) {
  PostgresServer server;
  const Rows rows = query(server.socketConninfo(),
                          "SELECT current_user, current_database(), current_setting('fsync'), "
                          "current_setting('synchronous_commit'), "
                          "current_setting('listen_addresses'), "
                          "(SELECT pg_get_userbyid(datdba) FROM pg_database "
                          " WHERE datname = current_database())");
  EXPECT_EQ(rows, (Rows{{"postgres", "agency", "on", "on", "", "postgres"}}));
  // In a session of its own: a Ctrl-C to the tests' process group misses it.
  EXPECT_EQ(::getsid(server.postmasterPid()), server.postmasterPid());
  EXPECT_NE(::getsid(server.postmasterPid()), ::getsid(0));
  // The port that names its socket is held by this process on 127.0.0.1:
  // nothing else on the machine can answer there in the server's place.
  const std::string onTcp = "host=127.0.0.1 port=" + std::to_string(server.port());
  EXPECT_EQ(PQping(onTcp.c_str()), PQPING_NO_RESPONSE)
      << "a server without tcp must not listen on 127.0.0.1";
}

// One build tree serves root and another account in either order: each
// account's servers start from a template of the account's own, whichever
// made one first. Here root's server, then another account's (nobody's)
// from the same build tree, then root's again.
TEST_F(PostgresServerTest, ServesRootAndAnotherAccountInEitherOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "root runs the other account's test";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "no nobody account or no setpriv to run as it";
  test_support::Command asNobody;
  asNobody.arguments = {"/usr/bin/setpriv",
                        "--reuid=" + std::to_string(nobody->pw_uid),
                        "--regid=" + std::to_string(nobody->pw_gid),
                        "--clear-groups",
                        std::filesystem::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=PostgresServerTest.AnswersOnItsSocketAsConfigured"};
  asNobody.environment = {"HOME=/"};
  const auto rootServerAnswers = [] {
    PostgresServer server;
    return query(server.socketConninfo(), "SELECT current_user");
  };

  EXPECT_EQ(rootServerAnswers(), (Rows{{"postgres"}}));
  const test_support::RunResult nobodys =
      test_support::run(asNobody, "/", "", std::chrono::minutes(2));
  EXPECT_EQ(nobodys.exitStatus, 0) << nobodys.output << nobodys.errors;
  EXPECT_NE(nobodys.output.find("[  PASSED  ] 1 test"), std::string::npos) << nobodys.output;
  EXPECT_EQ(rootServerAnswers(), (Rows{{"postgres"}}));
}

// One login attempt over TCP and whether the server should let it in; name becomes the suffix of
// the test's name.
struct TcpLogin {
  const char* name;
  const char* user;
  const char* password;
  bool accepted;
};

void PrintTo(const TcpLogin& login, std::ostream* out) { *out << login.name; }

class TcpLoginTest : public PostgresServerTest, public ::testing::WithParamInterface<TcpLogin> {};

TEST_P(TcpLoginTest, ChecksThePasswordOn127001) {
  PostgresServer server(PostgresServer::Options{.tcp = true});
  const TcpLogin login = GetParam();
  const std::string conninfo = server.tcpConninfo(login.user, login.password);
  std::string message;
  ASSERT_EQ(canConnect(conninfo, &message), login.accepted) << message;
  if (login.accepted) {
    EXPECT_EQ(query(conninfo,
                    "SELECT current_user, host(inet_server_addr()), "
                    "current_setting('listen_addresses')"),
              (Rows{{login.user, "127.0.0.1", "127.0.0.1"}}));
  } else {
    EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logins, TcpLoginTest,
    ::testing::Values(
        TcpLogin{"RightPassword", PostgresServer::kPasswordUser, PostgresServer::kPassword, true},
        TcpLogin{"WrongPassword", PostgresServer::kPasswordUser, "clerk-passwore", false},
        // Trusted on the socket only: over TCP it has no password.
        TcpLogin{"Superuser", PostgresServer::kSuperuser, PostgresServer::kPassword, false}),
    [](const auto& info) { return std::string(info.param.name); });

// How a test takes the server down and brings it back.
struct Interruption {
  const char* name;
  // A plain function pointer, so the lambdas given for it must capture nothing.
  void (*interrupt)(PostgresServer&);
};

void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.name; }

class InterruptionTest : public PostgresServerTest,
                         public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptionTest, KeepsCommittedRowsAndItsAddresses) {
  PostgresServer server(PostgresServer::Options{.tcp = true});
  execute(server.socketConninfo(), "CREATE TABLE kept (n integer); INSERT INTO kept VALUES (7)");
  // Both strings are taken before the interruption, so the queries afterwards show that a client
  // holding the old addresses can reconnect.
  const std::string socketConninfo = server.socketConninfo();
  const std::string tcpConninfo = server.tcpConninfo();
  const pid_t before = server.postmasterPid();
  GetParam().interrupt(server);
  // A changed process id proves that the server really went down, without which the surviving row
  // would say nothing about durability.
  EXPECT_NE(server.postmasterPid(), before);
  EXPECT_EQ(server.socketConninfo(), socketConninfo);
  EXPECT_EQ(query(socketConninfo, "SELECT n FROM kept"), (Rows{{"7"}}));
  EXPECT_EQ(query(tcpConninfo, "SELECT current_user"), (Rows{{"clerk"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, InterruptionTest,
    ::testing::Values(Interruption{"StopImmediateThenStart",
                                   [](PostgresServer& server) {
                                     server.stopImmediate();
                                     EXPECT_FALSE(canConnect(server.socketConninfo()));
                                     server.start();
                                     // No shutdown checkpoint: the start recovered.
                                     EXPECT_NE(test_support::readFile(server.logFile())
                                                   .find("automatic recovery in progress"),
                                               std::string::npos);
                                   }},
                      Interruption{"Restart", [](PostgresServer& server) { server.restart(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostgresServerTest, TerminatesTheSessionsOfADatabase) {
  PostgresServer server;
  // libpq wants PQfinish even for a connection that failed, and the deleter also covers the early
  // return of the assertion below.
  std::unique_ptr<PGconn, decltype(&PQfinish)> session(PQconnectdb(server.socketConninfo().c_str()),
                                                       &PQfinish);
  ASSERT_EQ(PQstatus(session.get()), CONNECTION_OK) << PQerrorMessage(session.get());
  // The expected 1 is the session opened above; the connection that asks is not counted, although
  // its conninfo leads to the same database.
  EXPECT_EQ(test_support::terminateBackends(server.socketConninfo(), "agency"), 1);
  // libpq notices the lost connection when it next uses it, so this query must come before the
  // check for CONNECTION_BAD.
  PGresult* result = PQexec(session.get(), "SELECT 1");
  EXPECT_NE(PQresultStatus(result), PGRES_TUPLES_OK);
  PQclear(result);
  EXPECT_EQ(PQstatus(session.get()), CONNECTION_BAD);
}

// A test that reads a program's output to its end must not wait on a
// server that holds the write end of the program's pipe.
TEST_F(PostgresServerTest, HoldsNoDescriptorOfTheTestProcess) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // inherited by every child, as a careless test's would be
  {
    PostgresServer server;
    ::close(ends[1]);
    pollfd readEnd{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&readEnd, 1, 0), 1);
    EXPECT_TRUE(readEnd.revents & POLLHUP) << "the server or its watchdog holds the write end";
  }
  ::close(ends[0]);
}

TEST_F(PostgresServerTest, IsStoppedAndRemovedAtTheEndOfItsScope) {
  // Declared outside the inner scope, so that both values outlive the server they describe.
  std::filesystem::path folder;
  pid_t postmaster = -1;
  {
    PostgresServer server;
    folder = server.folder();
    postmaster = server.postmasterPid();
    // Shows that there were files to remove; otherwise the check after the scope could pass for a
    // folder that never existed.
    ASSERT_TRUE(std::filesystem::exists(server.dataDirectory() / "PG_VERSION"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(processGone(postmaster));
}

// What a failed test leaves: in a test program, the server of a test that
// failed stays, named in the failure, with every statement in its log on a
// line that names the session, unless the variable is 0; otherwise, and in
// a program without tests (a benchmark, which logs no statement), it goes as
// always.
struct Leftover {
  const char* name;
  const char* variable;  // nullptr: unset
  bool inTestProgram;    // whether the outcome's hooks are set
  bool testFailed;
  bool kept;
};

void PrintTo(const Leftover& leftover, std::ostream* out) { *out << leftover.name; }

// Each test keeps its servers in a temporary folder of its own (TMPDIR), so
// that what other runs left kept in the machine's /tmp, which counts toward
// the twenty, changes nothing here.
class LeftoverTest : public PostgresServerTest, public ::testing::WithParamInterface<Leftover> {
 protected:
  // The test's own view of "failed", put back to GoogleTest's at the end.
  static bool failed;
  static std::string failureAdded;
  void SetUp() override {
    PostgresServerTest::SetUp();
    if (IsSkipped()) return;
    temporary_.emplace();
    std::filesystem::permissions(temporary_->path(), std::filesystem::perms(0755));
    const char* const before = std::getenv("TMPDIR");
    if (before != nullptr) previousTmpdir_ = before;
    ::setenv("TMPDIR", temporary_->path().c_str(), 1);
  }
  void TearDown() override {
    test_support::prepareTestProcess();
    ::unsetenv(test_support::kKeepFailedServersVariable);
    if (previousTmpdir_) {
      ::setenv("TMPDIR", previousTmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const std::filesystem::path& temporaryPath() const { return temporary_->path(); }

 private:
  std::optional<test_support::TemporaryDirectory> temporary_;
  std::optional<std::string> previousTmpdir_;
};
bool LeftoverTest::failed = false;
std::string LeftoverTest::failureAdded;

TEST_P(LeftoverTest, IsKeptForAFailedTestUnlessTurnedOff) {
  const Leftover& c = GetParam();
  ::unsetenv(test_support::kKeepFailedServersVariable);
  if (c.variable != nullptr) ::setenv(test_support::kKeepFailedServersVariable, c.variable, 1);
  failed = c.testFailed;
  failureAdded.clear();
  if (c.inTestProgram) {
    test_support::setTestOutcome([] { return failed; },
                                 [](const std::string& message) { failureAdded += message; });
  } else {
    test_support::setTestOutcome(nullptr, nullptr);
  }
  std::filesystem::path folder;
  std::filesystem::path log;
  std::string statementLogging;
  {
    PostgresServer server;
    folder = server.folder();
    log = server.logFile();
    test_support::Session session(server.socketConninfo() + " application_name=leftover");
    session.execute("CREATE TABLE left_behind (n integer)");
    statementLogging = session.query("SHOW log_statement").at(0).at(0);
  }
  test_support::prepareTestProcess();
  const bool turnedOff = c.variable != nullptr && std::string(c.variable) == "0";
  EXPECT_EQ(statementLogging, c.inTestProgram && !turnedOff ? "all" : "none");
  EXPECT_EQ(std::filesystem::exists(folder), c.kept);
  if (!c.kept) {
    EXPECT_EQ(failureAdded, "");
    return;
  }
  EXPECT_NE(failureAdded.find(folder.string()), std::string::npos) << failureAdded;
  EXPECT_NE(failureAdded.find(log.string()), std::string::npos) << failureAdded;
  const std::string text = test_support::readFile(log);
  EXPECT_NE(text.find("postgres@agency leftover: LOG:  statement: CREATE TABLE left_behind"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("session "), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverTest,
    ::testing::Values(Leftover{"FailedByDefault", nullptr, true, true, true},
                      Leftover{"PassedByDefault", nullptr, true, false, false},
                      Leftover{"FailedWithOne", "1", true, true, true},
                      Leftover{"FailedTurnedOffWithZero", "0", true, true, false},
                      Leftover{"PassedTurnedOffWithZero", "0", true, false, false},
                      Leftover{"FailedInAProgramWithoutTests", nullptr, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run in which every test fails keeps no more than twenty servers: the
// next failed test's server goes, and its failure says why.
TEST_F(LeftoverTest, AtMostTwentyFailedServersAreKept) {
  for (int i = 0; i < 20; ++i) {
    const std::filesystem::path kept = temporaryPath() / ("postgres-test-" + std::to_string(i));
    std::filesystem::create_directory(kept);
    test_support::writeFile(kept / "KEPT", "");
  }
  failed = true;
  failureAdded.clear();
  test_support::setTestOutcome([] { return failed; },
                               [](const std::string& message) { failureAdded += message; });
  std::filesystem::path folder;
  {
    PostgresServer server;
    folder = server.folder();
  }
  test_support::prepareTestProcess();
  EXPECT_EQ(folder.parent_path(), temporaryPath());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_NE(failureAdded.find("is not kept: 20 failed tests' servers are kept already"),
            std::string::npos)
      << failureAdded;
}

// A forked child, killed and reaped on every path of the test: a failed
// assertion must not leave it waiting with its server.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends the signal to the child's process group and waits for its end.
  int endWith(int signal) {
    ::kill(-pid_, signal);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return status;
  }

 private:
  pid_t pid_;
};

// Whether a process's command line names the folder (the server's watchdog
// does, until it has ended).
bool anyProcessNames(const std::filesystem::path& folder) {
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string line;
    try {
      line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while it was read (ESRCH): it names nothing now
    }
    if (line.find(folder.string()) != std::string::npos) return true;
  }
  return false;
}

// A test process that ends without its destructors (killed, or ended by a
// signal that nothing catches): the watchdog stops its server, and keeps
// its folder, since such an end is a failure, unless KEEP_FAILED_TEST_SERVERS
// is 0. The signal goes to the child's whole process group, as a Ctrl-C would.
struct EndedProcess {
  int signal;
  const char* variable;  // nullptr: unset
  bool kept;
};

void PrintTo(const EndedProcess& ended, std::ostream* out) {
  *out << sigabbrev_np(ended.signal) << (ended.variable != nullptr ? " turned off" : "");
}

class EndedTestProcessTest : public PostgresServerTest,
                             public ::testing::WithParamInterface<EndedProcess> {
 protected:
  void TearDown() override { ::unsetenv(test_support::kKeepFailedServersVariable); }
};

TEST_P(EndedTestProcessTest, LeavesNoServerAndKeepsTheFolderUnlessTurnedOff) {
  const EndedProcess& c = GetParam();
  ::unsetenv(test_support::kKeepFailedServersVariable);
  if (c.variable != nullptr) ::setenv(test_support::kKeepFailedServersVariable, c.variable, 1);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    ::close(ends[0]);
    try {
      PostgresServer server;
      const std::string report =
          std::to_string(server.postmasterPid()) + " " + server.folder().string() + "\n";
      if (::write(ends[1], report.data(), report.size()) == ssize_t(report.size())) ::pause();
    } catch (...) {
    }
    ::_exit(1);
  }
  ChildProcess guard(child);
  ::close(ends[1]);
  std::string report;
  char buffer[512];
  // To the end of the line: the child keeps its end open while it waits.
  for (ssize_t count; report.find('\n') == std::string::npos &&
                      (count = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, std::size_t(count));
  ::close(ends[0]);
  ASSERT_FALSE(report.empty()) << "the child could not start its server";
  pid_t postmaster = -1;
  std::filesystem::path folder;
  std::istringstream(report) >> postmaster >> folder;
  ASSERT_TRUE(std::filesystem::exists(folder / "data" / "postmaster.pid"));

  const int status = guard.endWith(c.signal);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  EXPECT_TRUE(becomesTrueWithin(std::chrono::seconds(10), [&] { return processGone(postmaster); }))
      << "the server of a killed test process is still running";
  // The watchdog has done all it does once no process names the folder.
  EXPECT_TRUE(becomesTrueWithin(std::chrono::seconds(10), [&] { return !anyProcessNames(folder); }))
      << "the watchdog of " << folder << " is still running";
  EXPECT_EQ(std::filesystem::exists(folder), c.kept) << folder;
  if (c.kept) {
    EXPECT_TRUE(std::filesystem::exists(folder / "server.log")) << folder;
    std::filesystem::remove_all(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedTestProcessTest,
                         ::testing::Values(EndedProcess{SIGKILL, nullptr, true},
                                           EndedProcess{SIGTERM, nullptr, true},
                                           EndedProcess{SIGINT, nullptr, true},
                                           EndedProcess{SIGKILL, "0", false},
                                           EndedProcess{SIGINT, "0", false}),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param.signal)) +
                                  (info.param.variable != nullptr ? "TurnedOff" : "");
                         });

}  // namespace

#else

// Keeps the suite visible as skipped in a build without libpq, instead of silently having no
// tests.
TEST(PostgresServerTest, NeedsLibpq) {
  GTEST_SKIP() << "libpq was not found when this build was configured (apt-get install libpq-dev)";
}

#endif
