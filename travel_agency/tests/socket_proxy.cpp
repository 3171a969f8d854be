// The cutting proxy passes every byte on at once, as a local socket does;
// the rewriting one serves one client at a time, which is all a console
// needs.
#include "socket_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <utility>

#include "one_client_at_a_time.h"
#include "posix_calls.h"

namespace fixtures {

namespace {

// A listening socket at the path, and the pipe whose closing stops the
// serving thread.
void listenAt(const std::filesystem::path& path, int& listener, int& stopRead, int& stopWrite) {
  listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) test_support::throwSystemError("socket");
  const sockaddr_un address = test_support::unixSocketAddress(path);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    test_support::throwSystemError("bind");
  }
  if (::listen(listener, 4) != 0) test_support::throwSystemError("listen");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) test_support::throwSystemError("pipe2");
  stopRead = ends[0];
  stopWrite = ends[1];
}

int connectTo(const std::filesystem::path& path) {
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = test_support::unixSocketAddress(path);
  if (server < 0 ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (server >= 0) ::close(server);
    return -1;
  }
  return server;
}

}  // namespace

CuttingProxy::CuttingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                           std::string cutAfter)
    : relay_(listenPath, serverPath,
             test_support::SocketRelay::Options{.cutAfter = std::move(cutAfter)}) {}

RewritingProxy::RewritingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                               std::string from, std::string to)
    : listenPath_(std::move(listenPath)),
      serverPath_(std::move(serverPath)),
      from_(std::move(from)),
      to_(std::move(to)) {
  if (from_.size() != to_.size()) throw std::invalid_argument("a rewrite must keep the length");
  listenAt(listenPath_, listener_, stopRead_, stopWrite_);
  thread_ = std::thread([this] {
    serveOneClientAtATime(listener_, stopRead_, [this](int client) { relay(client); });
  });
}

RewritingProxy::~RewritingProxy() {
  ::close(stopWrite_);
  thread_.join();
  ::close(stopRead_);
  ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove(listenPath_, ignored);
}

// The text is looked for in each read as it came: a console's batch comes
// in one write, and the statements' texts are its first bytes.
void RewritingProxy::relay(int client) {
  const int server = connectTo(serverPath_);
  if (server < 0) return;
  char buffer[65536];
  for (;;) {
    pollfd waits[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(waits, 3, -1) < 0) continue;
    if (waits[2].revents != 0) break;
    if (waits[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      std::string bytes(buffer, std::size_t(got));
      for (std::size_t at = bytes.find(from_); at != std::string::npos;
           at = bytes.find(from_, at + to_.size())) {
        bytes.replace(at, from_.size(), to_);
      }
      if (!test_support::sendAll(server, bytes.data(), bytes.size())) break;
    }
    if (waits[1].revents != 0) {
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      if (got <= 0 || !test_support::sendAll(client, buffer, std::size_t(got))) break;
    }
  }
  ::close(server);
}

}  // namespace fixtures
