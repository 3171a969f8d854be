// A proxy between the console and the database server, on Unix sockets,
// that cuts the connection at a chosen moment: right after it has passed
// on the bytes that hold a given text. It is the socket relay in its
// cutting mode, under the name that the console's tests use.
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

}  // namespace fixtures
