// The test process is the server's parent, so that it learns at once when
// the server ends and reaps it; pg_ctl would poll its pid file instead.
#include "postmaster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "posix_calls.h"

namespace test_support {

namespace {

std::string endOfLog(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

}  // namespace

pid_t startPostmaster(const PostgresInstallation& installation, const std::filesystem::path& data,
                      const std::filesystem::path& log, const std::string& readyConninfo) {
  const int logDescriptor = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logDescriptor < 0) throwSystemError("open " + log.string());
  pid_t pid = -1;
  try {
    installation.handOver(log);
    pid = spawnAsServerAccount(installation,
                               {installation.program("postgres").string(), "-D", data.string()},
                               logDescriptor);
  } catch (...) {
    ::close(logDescriptor);
    throw;
  }
  ::close(logDescriptor);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    // PQPING_REJECT is "starting up" (or shutting down); PQPING_OK covers
    // a refused login too: the server is up.
    if (PQping(readyConninfo.c_str()) == PQPING_OK) return pid;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      throw std::runtime_error("the PostgreSQL server ended while starting (status " +
                               std::to_string(status) + "): " + endOfLog(log));
    if (std::chrono::steady_clock::now() > deadline) {
      stopPostmaster(pid, SIGQUIT);
      throw std::runtime_error("the PostgreSQL server was not ready within a minute: " +
                               endOfLog(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void stopPostmaster(pid_t postmaster, int signal) {
  if (::kill(postmaster, signal) != 0 && errno != ESRCH) throwSystemError("kill");
  // The server ends only after every process of its own has ended.
  waitForExit(postmaster);
}

}  // namespace test_support
