// The few POSIX calls that the test helpers make in many places, each
// checked in one way: a failure throws std::system_error with errno and
// what was tried; an interrupted wait is started again.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace test_support {

[[noreturn]] void throwSystemError(const std::string& what);

// Waits for the child's end, however many signals interrupt the wait;
// gives its status as waitpid(2) does, or -1 when there is no such child
// to wait for.
int waitForExit(pid_t child);

// Closes the descriptor unless it is -1, and sets it to -1.
void closeIfOpen(int& descriptor);

// A new folder <temporary directory>/<prefix>-XXXXXX, empty, mode 0700.
std::filesystem::path makeTemporaryFolder(const std::string& prefix);

// The address of a Unix socket at the path; throws when it is too long.
sockaddr_un unixSocketAddress(const std::filesystem::path& path);

// A TCP socket (close-on-exec) bound to the IPv4 address at a port that
// the kernel chose, not yet listening; gives the port in *port.
int boundTcpSocket(const std::string& address, int* port);

// Sends all the bytes, or fails (false) on the first error; a peer that
// has gone raises no SIGPIPE.
bool sendAll(int socket, const char* bytes, std::size_t count);
inline bool sendAll(int socket, const std::string& bytes) {
  return sendAll(socket, bytes.data(), bytes.size());
}

}  // namespace test_support
