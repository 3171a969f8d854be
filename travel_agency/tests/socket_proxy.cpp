// The cutting proxy passes every byte on at once, as a local socket does.
#include "socket_proxy.h"

#include <utility>

namespace fixtures {

CuttingProxy::CuttingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                           std::string cutAfter)
    : relay_(listenPath, serverPath,
             test_support::SocketRelay::Options{.cutAfter = std::move(cutAfter)}) {}

}  // namespace fixtures
