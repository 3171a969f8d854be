// The namespace through the kernel's own calls; the rules through nft.
#include "network_namespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "process.h"

namespace test_support {

namespace {

// Holds a reason from the start, so ownNetworkUnavailable refuses until enterOwnNetworkNamespace
// has run; it becomes empty only once bringLoopbackUp succeeds.
std::optional<std::string>& entryFailure() {
  static std::optional<std::string> failure = "the process has not entered a network of its own";
  return failure;
}

std::string failureText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The loopback device of a new namespace starts down.
std::optional<std::string> bringLoopbackUp() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return failureText("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> failure;
  if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
    failure = failureText("SIOCGIFFLAGS lo");
  } else {
    // Adds to the flags just read, since SIOCSIFFLAGS replaces the whole set. The failure text is
    // built before close, which could overwrite errno.
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) failure = failureText("SIOCSIFFLAGS lo");
  }
  ::close(probe);
  return failure;
}

// Where a system tool is installed; empty when it is not.
std::string toolPath(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs a tool of the machine in this namespace; throws with its words when
// it fails.
void runTool(std::vector<std::string> arguments, const std::string& input = "") {
  // Kept because the next line replaces the name with a full path, or with nothing when the tool
  // is absent.
  const std::string shown = arguments[0];
  arguments[0] = toolPath(shown);
  if (arguments[0].empty()) throw std::runtime_error(shown + " is not installed");
  const TemporaryDirectory directory;
  Command command;
  command.arguments = std::move(arguments);
  const RunResult result = run(command, directory.path(), input);
  if (result.exitStatus != 0) {
    throw std::runtime_error(shown + " failed: " + result.errors + result.output);
  }
}

// Family and name as one piece of nft script. The destructor and clear spell them out as separate
// arguments, so a rename must change those too.
constexpr const char* kTable = "inet network_faults";

std::optional<std::string> nftMissing() {
  if (toolPath("nft").empty()) return "nftables (nft) is not installed";
  return std::nullopt;
}

}  // namespace

// unshare moves only the calling thread, so call this before starting others; threads and children
// created afterwards inherit the new namespace. If only the loopback step fails, the caller has
// already left its old network.
std::optional<std::string> enterOwnNetworkNamespace() {
  if (::geteuid() != 0) {
    entryFailure() = "a network namespace of the test's own needs root";
    return entryFailure();
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    entryFailure() = failureText("unshare(CLONE_NEWNET)");
    return entryFailure();
  }
  entryFailure() = bringLoopbackUp();
  return entryFailure();
}

std::optional<std::string> ownNetworkUnavailable() {
  if (entryFailure()) return entryFailure();
  return nftMissing();
}

// Acts on whichever namespace the caller is in, so enter the new one first or the machine's own
// loopback gets the address.
void addLoopbackAddress(const std::string& addressWithPrefix) {
  runTool({"ip", "address", "add", addressWithPrefix, "dev", "lo"});
}

// The chain has no policy, so packets are accepted unless an added rule drops them. Over loopback
// both directions of a connection pass the output hook, so this one chain can cut either.
PacketFilter::PacketFilter() {
  runTool({"nft", "-f", "-"}, std::string("add table ") + kTable + "\n" + "add chain " + kTable +
                                  " output { type filter hook output priority 0; }\n");
}

PacketFilter::~PacketFilter() {
  try {
    runTool({"nft", "delete", "table", "inet", "network_faults"});
  } catch (...) {
    // The table goes with the namespace all the same.
  }
}

void PacketFilter::addRule(const std::string& rule) {
  runTool({"nft", "-f", "-"}, std::string("add rule ") + kTable + " output " + rule + "\n");
}

// Port 8080 gives "add rule inet network_faults output tcp sport 8080 drop", which stops what the
// listener on that port sends.
void PacketFilter::dropFromPort(int port) {
  addRule("tcp sport " + std::to_string(port) + " drop");
}
void PacketFilter::dropToPort(int port) { addRule("tcp dport " + std::to_string(port) + " drop"); }
// Two separate nft runs: if the second throws, the first rule stays until clear.
void PacketFilter::dropPort(int port) {
  dropFromPort(port);
  dropToPort(port);
}

// Flushing removes the rules but keeps the chain, so new ones can be added afterwards.
void PacketFilter::clear() {
  runTool({"nft", "flush", "chain", "inet", "network_faults", "output"});
}

}  // namespace test_support
