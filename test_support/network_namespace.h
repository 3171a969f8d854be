// A network of the test's own: the test process moves into a new network
// namespace, whose loopback device it brings up, and drops packets there
// with nftables to cut connections the way a real network fails. Nothing
// outside the namespace sees its addresses, its traffic or its rules, and
// all of it goes when the last process in it ends.
#pragma once

#include <optional>
#include <string>

namespace test_support {

// Moves this process (and the children it starts later) into a new network
// namespace with its loopback up. Call it first in main, before any thread
// starts: the move concerns only the calling thread. Gives the reason when
// it cannot (not root, no namespaces here).
std::optional<std::string> enterOwnNetworkNamespace();

// Whether enterOwnNetworkNamespace() succeeded in this process; the reason
// when it did not, or when nftables is missing.
std::optional<std::string> ownNetworkUnavailable();

// Adds an address (such as "192.0.2.10/32") to the namespace's loopback
// device, so that servers and clients in it can use an address that is
// not a loopback one.
void addLoopbackAddress(const std::string& addressWithPrefix);

// An nftables table of the test's own in its namespace; the rules added
// drop packets from the moment they are added until clear() or the end.
class PacketFilter {
 public:
  PacketFilter();
  ~PacketFilter();
  PacketFilter(const PacketFilter&) = delete;
  PacketFilter& operator=(const PacketFilter&) = delete;

  // Drops every TCP packet that leaves from, or goes to, the port.
  void dropFromPort(int port);
  void dropToPort(int port);
  // Both of the above: the port's host is cut off.
  void dropPort(int port);
  // Adds one rule, in nft's syntax, to the table's output chain.
  void addRule(const std::string& rule);
  // Removes every rule: the network is whole again.
  void clear();
};

}  // namespace test_support
