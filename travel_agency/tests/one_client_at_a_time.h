// The loop of a test's stand-in server, which serves one client at a time:
// all that one console needs.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fixtures {

// Accepts each client on the listener in turn, hands it to serve, and
// closes it after; returns once stopRead can be read (the end of the test).
template <typename Serve>
void serveOneClientAtATime(int listener, int stopRead, Serve serve) {
  for (;;) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {stopRead, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) return;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    ::close(client);
  }
}

}  // namespace fixtures
