// The watchdog is /bin/sh rather than a forked copy of the test process: a
// fork of a process with threads may only exec, and a copy of a sanitized
// test would run its leak check on exit.
#include "server_watchdog.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "posix_calls.h"

namespace test_support {

namespace {

// $1: the data folder, $2: the folder to remove, $3: "keep" when it stays,
// $4...: how to run pg_ctl. "read" fails at the end of input without a
// line: the test process ended.
constexpr const char* kScript =
    "read -r word && [ \"$word\" = disarm ] && exit 0\n"
    "data=$1 folder=$2 keep=$3; shift 3\n"
    "\"$@\" stop -D \"$data\" -m immediate -s -w -t 60\n"
    "[ \"$keep\" = keep ] || rm -rf -- \"$folder\"\n";

}  // namespace

ServerWatchdog::ServerWatchdog(const PostgresInstallation& installation,
                               const std::filesystem::path& data,
                               const std::filesystem::path& folder, bool keepFolder) {
  int ends[2];
  // A socket rather than a pipe: send() can refuse to raise SIGPIPE.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throwSystemError("socketpair");
  std::vector<std::string> arguments = {"/bin/sh",
                                        "-c",
                                        kScript,
                                        "server-watchdog",
                                        data.string(),
                                        folder.string(),
                                        keepFolder ? "keep" : "remove"};
  // pg_ctl, like the server, refuses to run as root.
  if (installation.switchUser) {
    for (const char* word : {"/usr/sbin/runuser", "-u", "postgres", "--"})
      arguments.push_back(word);
  }
  arguments.push_back(installation.program("pg_ctl").string());
  try {
    pid_ = spawnInOwnSession(arguments, ends[1], -1);
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw;
  }
  ::close(ends[1]);
  socket_ = ends[0];
}

ServerWatchdog::~ServerWatchdog() {
  if (socket_ < 0) return;
  static constexpr char kDisarm[] = "disarm\n";
  ::send(socket_, kDisarm, sizeof kDisarm - 1, MSG_NOSIGNAL);
  ::close(socket_);
  waitForExit(pid_);
}

void ServerWatchdog::fire() {
  if (socket_ < 0) return;
  ::close(std::exchange(socket_, -1));
  waitForExit(pid_);
}

}  // namespace test_support
