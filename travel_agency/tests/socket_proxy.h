// Proxies between the console and the database server, on Unix sockets,
// under the names that the console's tests use for the socket relay's
// modes: one that cuts the connection at a chosen moment, right after it
// has passed on the bytes that hold a given text; one that changes a text
// in what the console sends, as a server of another version reads it.
#pragma once

#include <filesystem>
#include <string>

#include "socket_relay.h"

namespace fixtures {

class CuttingProxy {
 public:
  // Listens at listenPath and connects each client to serverPath. Once a
  // client has sent bytes holding cutAfter, those bytes go on to the
  // server and both sides are closed, before any answer comes back.
  CuttingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
               std::string cutAfter);

  bool cut() const { return relay_.cut(); }

 private:
  test_support::SocketRelay relay_;
};

// Listens at listenPath and connects each client to serverPath, passing
// every byte on, but for each `from` in what a client sends, which goes on
// as `to` (of the same length, so that the protocol's lengths still hold):
// the socket relay in its rewriting mode.
class RewritingProxy {
 public:
  RewritingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                 std::string from, std::string to);

 private:
  test_support::SocketRelay relay_;
};

}  // namespace fixtures
