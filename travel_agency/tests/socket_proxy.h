// Proxies between the console and the database server, on Unix sockets:
// one that cuts the connection at a chosen moment, right after it has
// passed on the bytes that hold a given text (the socket relay in its
// cutting mode, under the name that the console's tests use); one that
// changes a text in what the console sends, as a server of another
// version reads it.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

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
// as `to` (of the same length, so that the protocol's lengths still hold).
class RewritingProxy {
 public:
  RewritingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                 std::string from, std::string to);
  ~RewritingProxy();
  RewritingProxy(const RewritingProxy&) = delete;
  RewritingProxy& operator=(const RewritingProxy&) = delete;

 private:
  void relay(int client);

  std::filesystem::path listenPath_;
  std::filesystem::path serverPath_;
  std::string from_;
  std::string to_;
  int listener_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread thread_;
};

}  // namespace fixtures
