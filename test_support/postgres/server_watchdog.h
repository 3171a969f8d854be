// Stops a test's server and removes its folders when the test process ends
// without doing so itself: failed assertion, crash, Ctrl-C, SIGKILL.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "postgres_installation.h"

namespace test_support {

// A small shell process in a session of its own that waits on a socket
// whose other end only this process holds (close-on-exec, so programs the
// tests start do not hold it either). The kernel closes that end however
// the test process ends; the watchdog then stops the server in immediate
// mode and removes the folder, unless told to keep it. A child forked without exec holds the end
// too, so the watchdog waits for it as well.
class ServerWatchdog {
 public:
  ServerWatchdog(const PostgresInstallation& installation, const std::filesystem::path& data,
                 const std::filesystem::path& folder, bool keepFolder = false);
  // The owner stopped and removed the server itself: the watchdog is told
  // to leave without doing anything, and is waited for.
  ~ServerWatchdog();
  ServerWatchdog(const ServerWatchdog&) = delete;
  ServerWatchdog& operator=(const ServerWatchdog&) = delete;

  pid_t pid() const { return pid_; }
  // Lets the watchdog stop and remove the server now, as if the test
  // process had ended, and waits until it has.
  void fire();

 private:
  pid_t pid_ = -1;
  int socket_ = -1;  // -1 once fired
};

}  // namespace test_support
