// Finding the server programs, and running them as the server's account.
#include "postgres_installation.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "posix_calls.h"
#include "process.h"

namespace test_support {

namespace {

// Finds a directory that holds all of these programs, chooses the account to run them, and starts
// programs through startProcess(). findPostgresInstallation() fills in the PostgresInstallation
// that the server-account functions pass on; the others pass none and keep the current account.
// Both ways meet in spawn(), which returns the pid without waiting. runToEnd() builds on it,
// collecting the output through a pipe and then reaping the child.
constexpr const char* kServerPrograms[] = {"initdb", "postgres", "pg_ctl", "pg_basebackup"};

bool holdsServerPrograms(const std::filesystem::path& directory) {
  return std::all_of(std::begin(kServerPrograms), std::end(kServerPrograms), [&](const char* name) {
    return ::access((directory / name).c_str(), X_OK) == 0;
  });
}

// What pg_config says, or an empty path when it is missing.
std::filesystem::path pgConfigBinaries() {
  // popen() succeeds even when pg_config is missing, because it is the shell that starts; the
  // absence shows as a first fgets() that reads nothing.
  FILE* pipe = ::popen("pg_config --bindir 2>/dev/null", "r");
  if (pipe == nullptr) return {};
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  if (!read) return {};
  std::string path = line;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

// The newest of Debian's versioned server directories that holds them all.
std::filesystem::path debianBinaries() {
  // With an error_code the iterator over a missing directory is simply empty instead of throwing.
  std::error_code error;
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    if (holdsServerPrograms(entry.path() / "bin")) found.push_back(entry.path() / "bin");
  }
  if (found.empty()) return {};
  // Version directories are numbers: "9.6" < "15" is compared as numbers.
  return *std::max_element(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // The candidates end in "bin", so the version is the parent's name: ".../9.6/bin" gives 9.6
    // and ".../15/bin" gives 15, and 15 wins.
    return std::stod(a.parent_path().filename().string()) <
           std::stod(b.parent_path().filename().string());
  });
}

}  // namespace

// Does nothing unless the server runs under another account. lchown() and symlink_status() act on
// a symbolic link itself, so a link inside the tree never changes the owner of what it points to.
void PostgresInstallation::handOver(const std::filesystem::path& path) const {
  if (!switchUser) return;
  if (::lchown(path.c_str(), uid, gid) != 0) throwSystemError("chown " + path.string());
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0)
      throwSystemError("chown " + entry.path().string());
  }
}

std::optional<PostgresInstallation> findPostgresInstallation(std::string* why) {
  PostgresInstallation installation;
  installation.binaries = pgConfigBinaries();
  if (installation.binaries.empty() || !holdsServerPrograms(installation.binaries))
    installation.binaries = debianBinaries();
  if (installation.binaries.empty()) {
    *why = "PostgreSQL server not installed (apt-get install postgresql-15)";
    return std::nullopt;
  }
  // Without root these only record the current account: switchUser stays false, and spawn() then
  // ignores both.
  installation.uid = ::getuid();
  installation.gid = ::getgid();
  if (::geteuid() == 0) {
    // The server will not run as root; the package's account takes it.
    const passwd* account = ::getpwnam("postgres");
    if (account == nullptr) {
      *why = "running as root, and there is no postgres user to run the server as";
      return std::nullopt;
    }
    installation.switchUser = true;
    installation.uid = account->pw_uid;
    installation.gid = account->pw_gid;
  }
  return installation;
}

PostgresInstallation postgresInstallation() {
  std::string why;
  std::optional<PostgresInstallation> installation = findPostgresInstallation(&why);
  if (!installation) throw std::runtime_error(why);
  return *installation;
}

namespace {

// In a session of its own, as the account (when not none), from "/";
// standard streams as given (-1: /dev/null).
ProcessSetup setupFor(const std::vector<std::string>& arguments, int inputDescriptor,
                      int outputDescriptor, const PostgresInstallation* account) {
  ProcessSetup setup;
  setup.arguments = arguments;
  setup.input = inputDescriptor;
  setup.output = outputDescriptor;
  setup.errors = outputDescriptor;
  // The account may not be allowed into the test's working directory.
  setup.directory = "/";
  setup.ownSession = true;
  if (account != nullptr && account->switchUser) {
    setup.switchUser = true;
    setup.uid = account->uid;
    setup.gid = account->gid;
  }
  return setup;
}

}  // namespace

pid_t spawnInOwnSession(const std::vector<std::string>& arguments, int inputDescriptor,
                        int outputDescriptor) {
  return startProcess(setupFor(arguments, inputDescriptor, outputDescriptor, nullptr));
}

pid_t spawnAsServerAccount(const PostgresInstallation& installation,
                           const std::vector<std::string>& arguments, int outputDescriptor) {
  return startProcess(setupFor(arguments, -1, outputDescriptor, &installation));
}

namespace {

// initdb, a base backup and a copy of the template take seconds; a
// minute's worth of them is a server program that hangs.
constexpr std::chrono::minutes kLongestRun{5};

void runToEnd(const std::vector<std::string>& arguments, const PostgresInstallation* account) {
  RunningProgram program(setupFor(arguments, -1, -1, account));
  const RunResult result = program.finish(kLongestRun);
  if (result.exitStatus != 0) {
    const std::string how =
        result.timedOut ? "did not end within " + std::to_string(kLongestRun.count()) + " minutes"
        : result.signal != 0 ? "was killed by signal " + std::to_string(result.signal)
                             : "failed with status " + std::to_string(result.exitStatus);
    throw std::runtime_error(arguments[0] + " " + how + ": " + result.output + result.errors);
  }
}

}  // namespace

void runAsServerAccount(const PostgresInstallation& installation,
                        const std::vector<std::string>& arguments) {
  runToEnd(arguments, &installation);
}

void runAsThisProcess(const std::vector<std::string>& arguments) { runToEnd(arguments, nullptr); }

}  // namespace test_support
