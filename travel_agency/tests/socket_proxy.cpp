// Both proxies are the test harness's socket relay, in one of its modes.
#include "socket_proxy.h"

#include <utility>

namespace fixtures {

CuttingProxy::CuttingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                           std::string cutAfter)
    : relay_(listenPath, serverPath,
             test_support::SocketRelay::Options{.cutAfter = std::move(cutAfter)}) {}

RewritingProxy::RewritingProxy(std::filesystem::path listenPath, std::filesystem::path serverPath,
                               std::string from, std::string to)
    : relay_(listenPath, serverPath,
             test_support::SocketRelay::Options{.rewriteFrom = std::move(from),
                                                .rewriteTo = std::move(to)}) {}

}  // namespace fixtures
