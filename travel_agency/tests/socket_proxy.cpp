// One thread serves one client at a time, which is all a console needs.
#include "socket_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "one_client_at_a_time.h"

namespace fixtures {

namespace {

// Passes bytes between one client and the server on a thread of its own, until either side ends,
// the chosen text has gone by or the proxy is destroyed. The constructor prepares the listening
// socket and a stop pipe before it starts the thread, which uses both. Each client gets a fresh
// connection to the server, and the flag for the cut is shared by all of them, so only one
// connection is cut.
sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminator needs a byte too, so a path exactly as long as sun_path is refused.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool sendAll(int socket, const char* bytes, std::size_t count) {
  while (count > 0) {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE and end the test process
    // instead of returning an error. A send may also take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    count -= std::size_t(sent);
  }
  return true;
}

}  // namespace

CuttingProxy::CuttingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                           std::string cutAfter)
    : listenPath_(std::move(listenPath)),
      serverPath_(std::move(serverPath)),
      cutAfter_(std::move(cutAfter)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throwSystemError("socket");
  const sockaddr_un address = addressOf(listenPath_);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throwSystemError("bind");
  }
  if (::listen(listener_, 4) != 0) throwSystemError("listen");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throwSystemError("pipe2");
  stopRead_ = ends[0];
  stopWrite_ = ends[1];
  thread_ = std::thread([this] { serve(); });
}

// Closing the write end makes the read end report a hang-up, which wakes a waiting poll without
// any byte being sent. The join comes before the other descriptors are closed because the thread
// still uses them.
CuttingProxy::~CuttingProxy() {
  ::close(stopWrite_);
  thread_.join();
  ::close(stopRead_);
  ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove(listenPath_, ignored);
}

void CuttingProxy::serve() {
  serveOneClientAtATime(listener_, stopRead_, [this](int client) { relay(client); });
}

void CuttingProxy::relay(int client) {
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = addressOf(serverPath_);
  if (server < 0 ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (server >= 0) ::close(server);
    return;
  }
  std::string sentSoFar;  // by the client, to find the text across reads
  char buffer[65536];
  for (;;) {
    pollfd waits[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(waits, 3, -1) < 0) continue;
    if (waits[2].revents != 0) break;
    // Any event counts, not only POLLIN: after a hang-up recv returns 0 or an error, and that ends
    // the relay.
    if (waits[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0 || !sendAll(server, buffer, std::size_t(got))) break;
      sentSoFar.append(buffer, std::size_t(got));
      // Tested after the bytes were sent on, so the server has the whole text. Leaving the loop
      // here skips the server's branch, and no answer to it reaches the client.
      if (!cut_ && sentSoFar.find(cutAfter_) != std::string::npos) {
        cut_ = true;
        break;
      }
    }
    if (waits[1].revents != 0) {
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      if (got <= 0 || !sendAll(client, buffer, std::size_t(got))) break;
    }
  }
  ::close(server);
}

}  // namespace fixtures
