// The socket relay between the clients and a server that the test plays
// itself, on a socket of its own: every byte passed on in order, held back
// by the delay and no longer, the round trips counted per connection, a
// connection cut where asked, and nothing left open once the relay is gone.
#include <gtest/gtest.h>

#if HAVE_POSTGRES_TEST_SUPPORT

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "posix_calls.h"
#include "process.h"
#include "socket_relay.h"

namespace {

using std::chrono::milliseconds;
using test_support::SocketRelay;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 5432;
constexpr int kWaitMilliseconds = 10'000;  // for anything that should come at once

// A descriptor closed at the end of its scope.
class Socket {
 public:
  explicit Socket(int descriptor) : descriptor_(descriptor) {}
  ~Socket() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Socket(Socket&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return descriptor_; }
  void close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
};

bool readable(int socket, int milliseconds) {
  pollfd wait{socket, POLLIN, 0};
  return ::poll(&wait, 1, milliseconds) == 1;
}

void sendAll(int socket, const std::string& bytes) {
  ASSERT_TRUE(test_support::sendAll(socket, bytes)) << std::strerror(errno);
}

// Reads until count bytes have come or the side ends; fails the test when
// nothing comes for a long time.
std::string receive(int socket, std::size_t count) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    if (!readable(socket, kWaitMilliseconds)) {
      ADD_FAILURE() << "nothing came after " << bytes.size() << " of " << count << " bytes";
      break;
    }
    const ssize_t got = ::recv(socket, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer, std::size_t(got));
  }
  return bytes;
}

// True when the other side has ended: a read gives no byte.
bool endsWithinWait(int socket) {
  char byte;
  return readable(socket, kWaitMilliseconds) && ::recv(socket, &byte, 1, 0) == 0;
}

// True when the other side has ended or reset the connection: a side that
// is closed with bytes that it did not read resets it.
bool isCutWithinWait(int socket) {
  char byte;
  return readable(socket, kWaitMilliseconds) && ::recv(socket, &byte, 1, 0) <= 0;
}

// The server's side of the relay: a socket where the relay connects, and
// the connections it made, in order.
class FakeServer {
 public:
  FakeServer() : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_un address =
        test_support::unixSocketAddress(directory_ / (".s.PGSQL." + std::to_string(kPort)));
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
      throw std::runtime_error(std::string("fake server: ") + std::strerror(errno));
    }
  }
  const std::filesystem::path& directory() const { return directory_.path(); }

  // The relay's connection for the client that connected last.
  Socket accepted() {
    EXPECT_TRUE(readable(listener_.get(), kWaitMilliseconds)) << "the relay did not connect";
    return Socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  test_support::TemporaryDirectory directory_;
  Socket listener_;
};

Socket connectTo(const SocketRelay& relay) {
  Socket client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = test_support::unixSocketAddress(relay.socketPath());
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "connect to the relay: " << std::strerror(errno);
  }
  return client;
}

// A client and the relay's connection to the server for it.
struct Ends {
  Socket client;
  Socket server;
};

Ends connectThrough(const SocketRelay& relay, FakeServer& server) {
  Socket client = connectTo(relay);
  return {std::move(client), server.accepted()};
}

// Bytes that show where they were cut or swapped: each run of 7 tells its
// own position.
std::string countedBytes(std::size_t count) {
  std::string bytes;
  for (std::size_t k = 0; bytes.size() < count; ++k) {
    char run[16];
    std::snprintf(run, sizeof run, "%06zu,", k % 1'000'000);
    bytes += run;
  }
  bytes.resize(count);
  return bytes;
}

// Sends the bytes in writes of many sizes, on a thread of its own, so that
// a relay that holds a limited amount has to wait for room on both sides.
std::thread sendInPieces(int socket, std::string bytes) {
  return std::thread([socket, bytes = std::move(bytes)] {
    std::size_t at = 0;
    for (std::size_t piece = 1; at < bytes.size(); piece = piece * 7 % 200'003 + 1) {
      const std::size_t size = std::min(piece, bytes.size() - at);
      if (::send(socket, bytes.data() + at, size, MSG_NOSIGNAL) != ssize_t(size)) return;
      at += size;
    }
  });
}

// More than the relay holds back in one direction, and more than the
// sockets' buffers, so that writes are cut short on the way.
constexpr std::size_t kManyBytes = 6 << 20;

class SocketRelayDelivery : public ::testing::TestWithParam<int> {};

TEST_P(SocketRelayDelivery, PassesEveryByteInOrderBothWaysThenTheEnd) {
  FakeServer server;
  SocketRelay relay(server.directory(), kPort, {milliseconds(GetParam())});
  Ends ends = connectThrough(relay, server);

  const std::string request = countedBytes(kManyBytes);
  std::thread sender = sendInPieces(ends.client.get(), request);
  const std::string requestReceived = receive(ends.server.get(), request.size());
  // The client's half close, which also ends a send that the relay never
  // made room for.
  ::shutdown(ends.client.get(), SHUT_WR);
  sender.join();
  EXPECT_TRUE(requestReceived == request) << "the client's bytes arrived cut or out of order";
  // The half close reaches the server, whose answer still comes.
  EXPECT_TRUE(endsWithinWait(ends.server.get()));

  const std::string answer = countedBytes(kManyBytes / 3);
  sender = sendInPieces(ends.server.get(), answer);
  const std::string answerReceived = receive(ends.client.get(), answer.size());
  ::shutdown(ends.server.get(), SHUT_WR);
  sender.join();
  EXPECT_TRUE(answerReceived == answer) << "the server's bytes arrived cut or out of order";
  ends.server.close();
  EXPECT_TRUE(endsWithinWait(ends.client.get()));
}

INSTANTIATE_TEST_SUITE_P(Delays, SocketRelayDelivery, ::testing::Values(0, 2),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A chunk is held back from the moment it was read, not from the moment
// the one before it was passed on: two chunks sent half a delay apart
// arrive half a delay apart. Each way the same. The upper bounds leave
// room for a busy machine, and still fail a relay that waits for each
// chunk in turn (the second chunk two delays late) or delays twice.
TEST(SocketRelayDelay, HoldsEachChunkBackByTheDelayFromItsOwnRead) {
  constexpr double kDelay = 200;
  FakeServer server;
  SocketRelay relay(server.directory(), kPort, {milliseconds(int(kDelay))});
  Ends ends = connectThrough(relay, server);

  for (const auto& [from, to] :
       {std::pair{&ends.client, &ends.server}, {&ends.server, &ends.client}}) {
    const Clock::time_point start = Clock::now();
    sendAll(from->get(), "first");
    std::this_thread::sleep_for(milliseconds(int(kDelay / 2)));
    sendAll(from->get(), "second");
    EXPECT_EQ(receive(to->get(), 5), "first");
    const double first = millisecondsSince(start);
    EXPECT_EQ(receive(to->get(), 6), "second");
    const double second = millisecondsSince(start);
    EXPECT_GE(first, kDelay);
    EXPECT_GE(second, 1.5 * kDelay);
    EXPECT_LT(second, 1.85 * kDelay) << "the chunks waited in turn, or twice";
  }
}

// One step of a conversation: the client or the server of a connection
// sends bytes, which the other side reads before the next step, or the
// counts are reset.
struct Step {
  enum Kind { client, server, reset } kind;
  int connection = 0;
};

struct RoundTripCase {
  const char* name;
  int connections;
  std::vector<Step> steps;
  std::vector<long> expected;  // per connection
};

void PrintTo(const RoundTripCase& conversation, std::ostream* out) { *out << conversation.name; }

class SocketRelayRoundTrips : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SocketRelayRoundTrips, CountsEachFlightOfTheClient) {
  const RoundTripCase& conversation = GetParam();
  FakeServer server;
  SocketRelay relay(server.directory(), kPort, {});
  std::vector<Ends> ends;
  for (int c = 0; c < conversation.connections; ++c) ends.push_back(connectThrough(relay, server));

  for (const Step& step : conversation.steps) {
    Ends& connection = ends[std::size_t(step.connection)];
    if (step.kind == Step::reset) {
      relay.resetCounts();
      continue;
    }
    const bool fromClient = step.kind == Step::client;
    sendAll((fromClient ? connection.client : connection.server).get(), "bytes");
    EXPECT_EQ(receive((fromClient ? connection.server : connection.client).get(), 5), "bytes");
  }
  EXPECT_EQ(relay.roundTripsPerConnection(), conversation.expected);
  long total = 0;
  for (const long count : conversation.expected) total += count;
  EXPECT_EQ(relay.roundTrips(), total);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Conversations, SocketRelayRoundTrips,
    ::testing::Values(
        // The first bytes of a connection begin a round trip: there is no
        // answer before them.
        RoundTripCase{"ABatchInSeveralWritesIsOne",
                      1,
                      {{S::client}, {S::client}, {S::client}, {S::server}},
                      {1}},
        RoundTripCase{"EachAnswerEndsOne",
                      1,
                      {{S::client}, {S::server}, {S::client}, {S::server}, {S::client}},
                      {3}},
        RoundTripCase{"AnAnswerInSeveralReadsEndsOne",
                      1,
                      {{S::client}, {S::server}, {S::server}, {S::client}},
                      {2}},
        // What the server of one connection sends ends no round trip of
        // another, and both are served at once.
        RoundTripCase{
            "ConnectionsCountedApart",
            2,
            {{S::client, 0}, {S::client, 1}, {S::server, 0}, {S::client, 1}, {S::client, 0}},
            {2, 1}},
        RoundTripCase{"ResetCountsFromZeroOn",
                      2,
                      {{S::client, 0},
                       {S::server, 0},
                       {S::client, 1},
                       {S::reset},
                       {S::client, 0},
                       {S::server, 0}},
                      {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cutting after a text: the client's bytes that hold it, found across two
// reads, reach the server; then both sides end, and what the server
// answers never reaches the client. The next connection is relayed whole.
TEST(SocketRelayCut, EndsTheFirstConnectionThatSendsTheTextBeforeItsAnswer) {
  FakeServer server;
  SocketRelay relay(server.directory(), kPort, SocketRelay::Options{.cutAfter = "UPDATE routes"});
  Ends first = connectThrough(relay, server);
  sendAll(first.client.get(), "BEGIN; UPD");
  EXPECT_EQ(receive(first.server.get(), 10), "BEGIN; UPD");
  sendAll(first.server.get(), "begun");
  EXPECT_EQ(receive(first.client.get(), 5), "begun");
  EXPECT_FALSE(relay.cut());

  sendAll(first.client.get(), "ATE routes SET");
  EXPECT_EQ(receive(first.server.get(), 14), "ATE routes SET");
  ::send(first.server.get(), "updated", 7, MSG_NOSIGNAL);  // the relay may have closed it
  EXPECT_TRUE(isCutWithinWait(first.client.get())) << "the server's answer came through";
  EXPECT_TRUE(isCutWithinWait(first.server.get()));
  EXPECT_TRUE(relay.cut());

  Ends second = connectThrough(relay, server);
  sendAll(second.client.get(), "UPDATE routes SET");
  EXPECT_EQ(receive(second.server.get(), 17), "UPDATE routes SET");
  sendAll(second.server.get(), "updated");
  EXPECT_EQ(receive(second.client.get(), 7), "updated");
}

TEST(SocketRelayStop, ClosesItsConnectionsAndRemovesItsSocket) {
  FakeServer server;
  auto relay = std::make_unique<SocketRelay>(server.directory(), kPort, SocketRelay::Options{});
  Ends ends = connectThrough(*relay, server);
  const std::filesystem::path directory = relay->directory();
  ASSERT_TRUE(std::filesystem::exists(relay->socketPath()));

  relay.reset();
  EXPECT_TRUE(endsWithinWait(ends.client.get()));
  EXPECT_TRUE(endsWithinWait(ends.server.get()));
  EXPECT_FALSE(std::filesystem::exists(directory));
}

}  // namespace

#else

TEST(SocketRelay, NeedsLibpq) { GTEST_SKIP() << "built without libpq (libpq-dev)"; }

#endif
