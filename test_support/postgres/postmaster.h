// Starting and stopping one server process on a prepared data folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "postgres_installation.h"

namespace test_support {

// Starts postgres on the data folder as the server's account, its output
// appended to the log, and waits until readyConninfo is accepted (or
// refused for a reason other than starting up). Throws with the end of the
// log when the server ends or is not ready within a minute.
pid_t startPostmaster(const PostgresInstallation& installation, const std::filesystem::path& data,
                      const std::filesystem::path& log, const std::string& readyConninfo);

// Sends the shutdown signal (SIGINT: fast, SIGQUIT: immediate) and waits
// until the server and all its sessions have ended.
void stopPostmaster(pid_t postmaster, int signal);

}  // namespace test_support
