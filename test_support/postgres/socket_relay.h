// A relay between database clients and the test server, on Unix sockets,
// that holds back everything it passes on by a set delay, as the network
// between two offices does, and counts each connection's round trips; or
// that cuts a connection at a chosen moment (Options::cutAfter), or changes
// a text in what the clients send (Options::rewriteFrom).
//
// libpq reaches it as it reaches the server, with host=<directory()> and
// the server's port: it listens at <directory()>/.s.PGSQL.<port> and
// connects every client that it accepts to the server's own socket, many
// clients at once, each on a connection of its own to the server.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "postgres_server.h"

namespace test_support {

class SocketRelay {
 public:
  struct Options {
    // Every chunk read from either side is passed on this long after it
    // was read, in the order it was read; zero passes it on at once.
    std::chrono::nanoseconds delay{0};
    // When not empty: the first connection whose client sends bytes that
    // hold this text is cut right after them. They are passed on to the
    // server, then both sides are closed, before any answer comes back.
    // Every other connection is relayed whole.
    std::string cutAfter{};
    // When not empty: each rewriteFrom in what a client sends goes on as
    // rewriteTo, which must be of the same length, so that the protocol's
    // lengths still hold. It is looked for in each read as it came: a
    // console's batch comes in one write.
    std::string rewriteFrom{};
    std::string rewriteTo{};
  };

  explicit SocketRelay(const PostgresServer& server) : SocketRelay(server, Options{}) {}
  SocketRelay(const PostgresServer& server, Options options);
  // To the socket <serverSocketDirectory>/.s.PGSQL.<port>, whatever
  // listens there.
  SocketRelay(const std::filesystem::path& serverSocketDirectory, int port, Options options);
  // Listens at listenSocket, in a folder of the caller's that stays, and
  // connects to serverSocket. port() is the number that ends the name of
  // listenSocket (".s.PGSQL.5432"), or 0.
  SocketRelay(const std::filesystem::path& listenSocket, const std::filesystem::path& serverSocket,
              Options options);
  // Closes every connection, ends the relay's thread and removes its folder.
  ~SocketRelay();
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;

  // host=<directory()> port=<port()> dbname=<database> user=<superuser>
  std::string conninfo(const std::string& database = PostgresServer::kDatabase) const;
  const std::filesystem::path& directory() const { return directory_; }
  int port() const { return port_; }
  std::filesystem::path socketPath() const;

  // A round trip begins with each flight of the client: the first bytes it
  // sends on a connection, and then the first it sends after the server
  // has sent something. A batch sent in one go and answered is one round
  // trip however many writes it took; the connection's start (the startup
  // packet, and each step of a password exchange) and its polite end (the
  // terminate message) are round trips too.
  long roundTrips() const;
  // Of every connection accepted so far, closed ones included, in the order
  // they were accepted.
  std::vector<long> roundTripsPerConnection() const;
  // Sets every count to zero; a connection whose server spoke last counts
  // its client's next bytes as a new round trip, as before.
  void resetCounts();

  // Whether a connection was cut (Options::cutAfter).
  bool cut() const { return cut_; }

 private:
  void serve();
  // A new entry in the counts, for the connection just accepted.
  std::size_t countNewConnection();
  void countRoundTrip(std::size_t connection);
  // Binds, listens and starts the thread; on failure leaves nothing open.
  void start();
  void removeSocket();

  std::filesystem::path serverSocket_;
  std::filesystem::path directory_;
  std::filesystem::path listenSocket_;
  bool ownsDirectory_;
  int port_;
  Options options_;
  std::atomic<bool> cut_{false};
  int listener_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  mutable std::mutex countsMutex_;
  std::vector<long> roundTrips_;  // one per connection accepted
  std::thread thread_;
};

}  // namespace test_support
