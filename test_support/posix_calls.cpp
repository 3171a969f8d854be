// Thin checks over the system calls; nothing here keeps state.
#include "posix_calls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace test_support {

// Wraps process, file and socket calls for the test helpers. A failed mkdtemp, socket or bind ends
// in one function that reads errno, so errno must still be the failed call's when it is reached.
// An overlong socket path or a text that is not an IPv4 address throws another exception type,
// while waiting and sending report failure through their return value.
void throwSystemError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void closeIfOpen(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

std::filesystem::path makeTemporaryFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throwSystemError("mkdtemp " + pattern);
  return pattern;
}

sockaddr_un unixSocketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero must fit too: with Linux's 108 bytes, a path of 107 passes and one of 108
  // throws.
  if (text.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int boundTcpSocket(const std::string& address, int* port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + address);
  }
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throwSystemError("socket");
  socklen_t length = sizeof where;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    // close() may change errno, so bind's reason is kept and put back.
    const int error = errno;
    ::close(socket);
    errno = error;
    throwSystemError("bind " + address + ":0");
  }
  *port = ntohs(where.sin_port);
  return socket;
}

bool sendAll(int socket, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send() may take only a part: if 4 of 10 bytes went, the next round offers the other 6.
    bytes += sent;
    count -= std::size_t(sent);
  }
  return true;
}

}  // namespace test_support
