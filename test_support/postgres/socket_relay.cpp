// One thread serves every connection: it waits (ppoll) for bytes on any
// socket, for room in a socket it could not write all of, or for the time
// at which the oldest chunk held back is due, whichever comes first. Each
// direction of a connection is a queue of chunks in the order they were
// read; the end of a side's bytes is queued as one more chunk, so that it
// too arrives after the delay, and is passed on as a half close.
#include "socket_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "posix_calls.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path socketIn(const std::filesystem::path& directory, int port) {
  return directory / (".s.PGSQL." + std::to_string(port));
}

// Past this many bytes held back in one direction, the relay stops reading
// that side until some are passed on, as a full network would.
constexpr std::size_t kMostHeldBack = 1 << 20;

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender's end, passed on as a half close
  std::size_t passedOn = 0;
};

// The bytes of one side on their way to the other.
struct Direction {
  int from;
  int to;
  bool fromClient;
  std::deque<Chunk> heldBack;
  std::size_t heldBackBytes = 0;
  bool readEnded = false;
  bool waitingForRoom = false;  // the head could not be written whole

  bool mayRead() const { return !readEnded && heldBackBytes < kMostHeldBack; }
  bool done() const { return readEnded && heldBack.empty(); }
};

enum class Spoke { nobody, client, server };

struct Link {
  Link(int client, int server, std::size_t counted)
      : client(client),
        server(server),
        countIndex(counted),
        toServer{client, server, true, {}},
        toClient{server, client, false, {}} {}
  ~Link() {
    ::close(client);
    ::close(server);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  int client;
  int server;
  std::size_t countIndex;
  Direction toServer;
  Direction toClient;
  Spoke spokeLast = Spoke::nobody;
  bool broken = false;  // a read or a write failed: both sides are cut
  // Cut on purpose: nothing more is read from either side, and both are
  // closed once the client's bytes are passed on.
  bool cutting = false;
  std::string sentSoFar;  // by the client, to find the cutting text across reads

  bool finished() const {
    return broken || (toServer.done() && toClient.done()) || (cutting && toServer.heldBack.empty());
  }
};

// The port that names a PostgreSQL socket (".s.PGSQL.5432"), or 0.
int portNamedBy(const std::filesystem::path& socket) {
  const std::string name = socket.filename().string();
  const std::string prefix = ".s.PGSQL.";
  if (!name.starts_with(prefix)) return 0;
  try {
    return std::stoi(name.substr(prefix.size()));
  } catch (const std::exception&) {
    return 0;
  }
}

// Connects to the server's socket; the connection is then read and written
// without blocking, as the client's is.
int connectTo(const std::filesystem::path& path) {
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return -1;
  const sockaddr_un address = unixSocketAddress(path);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::fcntl(server, F_SETFL, O_NONBLOCK) != 0) {
    ::close(server);
    return -1;
  }
  return server;
}

// Passes on every chunk that is due, as far as the receiving socket takes it.
void passOnDue(Direction& direction, Clock::time_point now, bool& broken) {
  direction.waitingForRoom = false;
  while (!direction.heldBack.empty() && direction.heldBack.front().due <= now) {
    Chunk& chunk = direction.heldBack.front();
    if (chunk.bytes.empty()) {
      ::shutdown(direction.to, SHUT_WR);
    } else {
      while (chunk.passedOn < chunk.bytes.size()) {
        const ssize_t sent = ::send(direction.to, chunk.bytes.data() + chunk.passedOn,
                                    chunk.bytes.size() - chunk.passedOn, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          direction.waitingForRoom = true;
          return;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
          broken = true;
          return;
        }
        chunk.passedOn += std::size_t(sent);
      }
    }
    direction.heldBackBytes -= chunk.bytes.size();
    direction.heldBack.pop_front();
  }
}

// When the head of the queue is due and not waiting for room.
std::optional<Clock::time_point> nextDue(const Direction& direction) {
  if (direction.heldBack.empty() || direction.waitingForRoom) return std::nullopt;
  return direction.heldBack.front().due;
}

// What to wait for on one side's socket: bytes to read from it, room to
// write to it. A socket waited on for nothing is left out, since poll would
// report its hang-up at every turn while the other side's bytes are held.
pollfd waitFor(int socket, const Direction& readFrom, const Direction& writeTo) {
  const short events =
      short((readFrom.mayRead() ? POLLIN : 0) | (writeTo.waitingForRoom ? POLLOUT : 0));
  return {events != 0 ? socket : -1, events, 0};
}

}  // namespace

SocketRelay::SocketRelay(const PostgresServer& server, Options options)
    : SocketRelay(server.socketDirectory(), server.port(), options) {}

SocketRelay::SocketRelay(const std::filesystem::path& serverSocketDirectory, int port,
                         Options options)
    : serverSocket_(socketIn(serverSocketDirectory, port)),
      directory_(makeTemporaryFolder("socket-relay")),
      listenSocket_(socketIn(directory_, port)),
      ownsDirectory_(true),
      port_(port),
      options_(std::move(options)) {
  start();
}

SocketRelay::SocketRelay(const std::filesystem::path& listenSocket,
                         const std::filesystem::path& serverSocket, Options options)
    : serverSocket_(serverSocket),
      directory_(listenSocket.parent_path()),
      listenSocket_(listenSocket),
      ownsDirectory_(false),
      port_(portNamedBy(listenSocket)),
      options_(std::move(options)) {
  start();
}

void SocketRelay::start() {
  if (options_.rewriteFrom.size() != options_.rewriteTo.size()) {
    throw std::invalid_argument("a rewrite must keep the length");
  }
  try {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) throwSystemError("socket");
    const sockaddr_un address = unixSocketAddress(socketPath());
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throwSystemError("bind " + socketPath().string());
    }
    // Every console of a run may connect at the same moment.
    if (::listen(listener_, SOMAXCONN) != 0) throwSystemError("listen");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throwSystemError("pipe2");
    stopRead_ = ends[0];
    stopWrite_ = ends[1];
    thread_ = std::thread([this] { serve(); });
  } catch (...) {
    if (listener_ >= 0) ::close(listener_);
    if (stopRead_ >= 0) ::close(stopRead_);
    if (stopWrite_ >= 0) ::close(stopWrite_);
    removeSocket();
    throw;
  }
}

SocketRelay::~SocketRelay() {
  ::close(stopWrite_);
  thread_.join();
  ::close(stopRead_);
  ::close(listener_);
  removeSocket();
}

void SocketRelay::removeSocket() {
  std::error_code ignored;
  if (ownsDirectory_) {
    std::filesystem::remove_all(directory_, ignored);
  } else {
    std::filesystem::remove(listenSocket_, ignored);
  }
}

std::string SocketRelay::conninfo(const std::string& database) const {
  return "host=" + quotedConninfoValue(directory_.string()) + " port=" + std::to_string(port_) +
         " dbname=" + quotedConninfoValue(database) + " user=" + PostgresServer::kSuperuser;
}

std::filesystem::path SocketRelay::socketPath() const { return listenSocket_; }

long SocketRelay::roundTrips() const {
  const std::lock_guard lock(countsMutex_);
  return std::accumulate(roundTrips_.begin(), roundTrips_.end(), 0L);
}

std::vector<long> SocketRelay::roundTripsPerConnection() const {
  const std::lock_guard lock(countsMutex_);
  return roundTrips_;
}

void SocketRelay::resetCounts() {
  const std::lock_guard lock(countsMutex_);
  std::fill(roundTrips_.begin(), roundTrips_.end(), 0L);
}

std::size_t SocketRelay::countNewConnection() {
  const std::lock_guard lock(countsMutex_);
  roundTrips_.push_back(0);
  return roundTrips_.size() - 1;
}

void SocketRelay::countRoundTrip(std::size_t connection) {
  const std::lock_guard lock(countsMutex_);
  ++roundTrips_[connection];
}

void SocketRelay::serve() {
  std::list<Link> links;
  std::vector<pollfd> waits;
  std::vector<Link*> waitsOf;  // the link of each pair of entries in waits after the first two
  char buffer[65536];

  // What the server has sent and not yet passed on is dropped: no answer
  // to the bytes that were cut after may reach the client.
  const auto cutOff = [&](Link& link) {
    cut_ = true;
    link.cutting = true;
    link.toServer.readEnded = true;
    link.toClient.readEnded = true;
    link.toClient.heldBack.clear();
    link.toClient.heldBackBytes = 0;
    link.toClient.waitingForRoom = false;
  };

  const auto readSide = [&](Link& link, Direction& direction) {
    const ssize_t got = ::recv(direction.from, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got < 0) {
      link.broken = true;
      return;
    }
    const Clock::time_point due = Clock::now() + options_.delay;
    if (got == 0) {
      direction.readEnded = true;
      direction.heldBack.push_back({due, {}});
      return;
    }
    if (direction.fromClient && link.spokeLast != Spoke::client) countRoundTrip(link.countIndex);
    link.spokeLast = direction.fromClient ? Spoke::client : Spoke::server;
    std::string bytes(buffer, std::size_t(got));
    if (direction.fromClient && !options_.rewriteFrom.empty()) {
      for (std::size_t at = bytes.find(options_.rewriteFrom); at != std::string::npos;
           at = bytes.find(options_.rewriteFrom, at + options_.rewriteTo.size())) {
        bytes.replace(at, options_.rewriteFrom.size(), options_.rewriteTo);
      }
    }
    direction.heldBack.push_back({due, std::move(bytes)});
    direction.heldBackBytes += std::size_t(got);
    if (direction.fromClient && !options_.cutAfter.empty() && !cut_) {
      link.sentSoFar.append(buffer, std::size_t(got));
      if (link.sentSoFar.find(options_.cutAfter) != std::string::npos) cutOff(link);
    }
  };

  for (;;) {
    waits.assign({{stopRead_, POLLIN, 0}, {listener_, POLLIN, 0}});
    waitsOf.clear();
    std::optional<Clock::time_point> wakeUp;
    for (Link& link : links) {
      for (const Direction* direction : {&link.toServer, &link.toClient}) {
        if (const std::optional<Clock::time_point> due = nextDue(*direction)) {
          wakeUp = wakeUp ? std::min(*wakeUp, *due) : *due;
        }
      }
      waits.push_back(waitFor(link.client, link.toServer, link.toClient));
      waits.push_back(waitFor(link.server, link.toClient, link.toServer));
      waitsOf.push_back(&link);
    }

    timespec timeout{};
    if (wakeUp) {
      const auto left = std::max(Clock::duration::zero(), *wakeUp - Clock::now());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      timeout.tv_sec = seconds.count();
      timeout.tv_nsec = std::chrono::nanoseconds(left - seconds).count();
    }
    if (::ppoll(waits.data(), waits.size(), wakeUp ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents != 0) break;

    // Every client waiting, so that many that connect at once are not
    // taken one a turn.
    while (waits[1].revents != 0) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) break;
      const int server = connectTo(serverSocket_);
      if (server < 0) {
        ::close(client);  // as a server that is down would
      } else {
        links.emplace_back(client, server, countNewConnection());
      }
    }

    for (std::size_t k = 0; k < waitsOf.size(); ++k) {
      Link& link = *waitsOf[k];
      const pollfd& clientSide = waits[2 + 2 * k];
      const pollfd& serverSide = waits[3 + 2 * k];
      // An error or a hang-up shows as a read that fails or ends.
      const short readable = POLLIN | POLLHUP | POLLERR;
      if ((clientSide.revents & readable) != 0 && link.toServer.mayRead()) {
        readSide(link, link.toServer);
      }
      if ((serverSide.revents & readable) != 0 && link.toClient.mayRead()) {
        readSide(link, link.toClient);
      }
    }

    const Clock::time_point now = Clock::now();
    for (auto link = links.begin(); link != links.end();) {
      if (!link->broken) passOnDue(link->toServer, now, link->broken);
      if (!link->broken) passOnDue(link->toClient, now, link->broken);
      if (link->finished()) {
        link = links.erase(link);
      } else {
        ++link;
      }
    }
  }
  // The links' destructors close both sides of every connection.
}

}  // namespace test_support
