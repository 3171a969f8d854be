// Where the PostgreSQL server programs are, and which account runs them:
// initdb and postgres refuse to run as root, so a root test process runs
// them as the postgres user that Debian's package creates.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct PostgresInstallation {
  std::filesystem::path binaries;  // holds initdb, postgres and pg_ctl
  bool switchUser = false;         // true when running as root
  uid_t uid = 0;                   // the account the server runs as
  gid_t gid = 0;

  std::filesystem::path program(const char* name) const { return binaries / name; }
  // Gives the path (and everything beneath it) to the server's account.
  void handOver(const std::filesystem::path& path) const;
};

// The installation on this machine, or nothing with the reason in *why:
// pg_config --bindir first, then the newest /usr/lib/postgresql/*/bin.
std::optional<PostgresInstallation> findPostgresInstallation(std::string* why);
// The same, where one is needed: throws with the reason when there is none.
PostgresInstallation postgresInstallation();

// Starts the program in a process session of its own, so that a Ctrl-C to
// the tests does not reach it, with standard input from the given
// descriptor (-1: /dev/null) and standard output and error on the other.
// No other descriptor of the test process stays open in it.
pid_t spawnInOwnSession(const std::vector<std::string>& arguments, int inputDescriptor,
                        int outputDescriptor);

// The same, as the server's account.
pid_t spawnAsServerAccount(const PostgresInstallation& installation,
                           const std::vector<std::string>& arguments, int outputDescriptor);

// Run the program to its end as above; throw with its output when it fails.
void runAsServerAccount(const PostgresInstallation& installation,
                        const std::vector<std::string>& arguments);
void runAsThisProcess(const std::vector<std::string>& arguments);

}  // namespace test_support
