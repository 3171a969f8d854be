// One thread serves one client at a time; each read waits a few seconds at
// most, so a client that stops talking never holds the test up.
#include "impostor_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "one_client_at_a_time.h"
#include "posix_calls.h"

namespace fixtures {

namespace {

// The protocol's codes in the length-prefixed packets that open a
// connection.
constexpr std::uint32_t kTlsRequest = 80877103;
constexpr std::uint32_t kEncryptionRequest = 80877104;  // GSSAPI's
constexpr std::uint32_t kProtocol3 = 196608;

constexpr int kReadWaitMilliseconds = 5000;

std::string int32(std::uint32_t value) {
  const std::uint32_t network = htonl(value);
  return std::string(reinterpret_cast<const char*>(&network), 4);
}

std::uint32_t int32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t network = 0;
  bytes.copy(reinterpret_cast<char*>(&network), 4, offset);
  return ntohl(network);
}

// ErrorResponse: 'E', its length, then fields of a code byte and a text
// ending in a zero byte, and a zero byte after the last.
std::string errorResponse() {
  std::string fields;
  for (const auto& [code, text] :
       {std::pair{'S', std::string("FATAL")}, std::pair{'V', std::string("FATAL")},
        std::pair{'C', std::string("28P01")}, std::pair{'M', ImpostorServer::kMessage},
        std::pair{'D', ImpostorServer::kDetail}}) {
    fields += code;
    fields += text;
    fields += '\0';
  }
  fields += '\0';
  return 'E' + int32(std::uint32_t(fields.size() + 4)) + fields;
}

}  // namespace

const std::string ImpostorServer::kMessage =
    "password authentication failed\x1b]0;owned\x07\x1b[2J\x1b[H"
    "\xc2\x9b"
    "31m\x9b"
    "1m\xe2\x80\xae"
    "nigol";
const std::string ImpostorServer::kDetail = "try\r\nagain\x7f\x1b[0m";

ImpostorServer::ImpostorServer(const std::string& address) {
  listener_ = test_support::boundTcpSocket(address, &port_);
  if (::listen(listener_, 4) != 0) {
    ::close(listener_);
    test_support::throwSystemError("listen on " + address);
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ::close(listener_);
    test_support::throwSystemError("pipe2");
  }
  stopRead_ = ends[0];
  stopWrite_ = ends[1];
  thread_ = std::thread([this] { serve(); });
}

ImpostorServer::~ImpostorServer() {
  ::close(stopWrite_);
  thread_.join();
  ::close(stopRead_);
  ::close(listener_);
}

std::string ImpostorServer::received() {
  const std::lock_guard lock(mutex_);
  return received_;
}

void ImpostorServer::keep(const std::string& bytes) {
  const std::lock_guard lock(mutex_);
  received_ += bytes;
}

void ImpostorServer::serve() {
  serveOneClientAtATime(listener_, stopRead_, [this](int client) { converse(client); });
}

void ImpostorServer::converse(int client) {
  std::string pending;  // read, and not yet taken as a packet
  // Reads until `count` bytes are pending; false when the client closed,
  // went quiet or the test ends.
  const auto readUpTo = [&](std::size_t count) {
    char buffer[4096];
    while (pending.size() < count) {
      pollfd waits[2] = {{client, POLLIN, 0}, {stopRead_, POLLIN, 0}};
      if (::poll(waits, 2, kReadWaitMilliseconds) <= 0 || waits[1].revents != 0) return false;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      pending.append(buffer, std::size_t(got));
      keep(std::string(buffer, std::size_t(got)));
    }
    return true;
  };
  const auto take = [&](std::size_t count) {
    std::string taken = pending.substr(0, count);
    pending.erase(0, count);
    return taken;
  };

  // The opening packets: a length that counts itself, then a code.
  for (;;) {
    if (!readUpTo(8)) return;
    const std::uint32_t length = int32At(pending, 0);
    if (length < 8 || length > 10000 || !readUpTo(length)) return;
    const std::uint32_t code = int32At(take(length), 4);
    if (code == kTlsRequest || code == kEncryptionRequest) {
      if (!test_support::sendAll(client, "N")) return;
      continue;
    }
    if (code != kProtocol3) return;
    break;
  }
  // AuthenticationCleartextPassword; the client's next message (the
  // password, 'p') is answered with the error.
  if (!test_support::sendAll(client, 'R' + int32(8) + int32(3))) return;
  if (!readUpTo(5)) return;
  const std::uint32_t length = int32At(pending, 1);
  if (length < 4 || length > 10000 || !readUpTo(1 + length)) return;
  test_support::sendAll(client, errorResponse());
}

}  // namespace fixtures
