// A failover manager of the test's own: pg_auto_failover's monitor and two
// nodes, each on a machine of its own (machines.h), at the manager's
// default settings, run as the postgres user; and an office machine from
// which consoles connect as the manager tells offices to. Everything is
// stopped and removed with the object, or by the machines' holders when
// the test process ends without it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "machines.h"

namespace test_support {

class FailoverManager {
 public:
  // Why the manager cannot run here: no machines (machinesUnavailable), or
  // pg_autoctl and its extension are not installed. Nothing when it can.
  static std::optional<std::string> unavailable();

  // The monitor, then the first node (the primary) and the second (its
  // synchronous standby), with the database "agency"; returns once the
  // monitor reports them primary and secondary. Throws with the logs when
  // that takes more than a few minutes.
  FailoverManager();
  ~FailoverManager();
  FailoverManager(const FailoverManager&) = delete;
  FailoverManager& operator=(const FailoverManager&) = delete;

  Machine& office() { return *office_; }
  Machine& node(int index) { return index == 0 ? *first_ : *second_; }

  // The formation's connection string, as pg_autoctl show uri gives it to
  // the offices, for the database "agency".
  const std::string& officeConninfo() const { return officeConninfo_; }
  // One node alone, for the test's own queries from its own namespace.
  std::string nodeConninfo(int index) const;

  // The node that the monitor reports as the primary, or -1 when none is.
  int primary() const;
  // Waits until the monitor reports the node as primary and the other as
  // secondary; false when the time ran out.
  bool waitForPrimary(int index, std::chrono::seconds timeout) const;
  // Waits until the monitor reports the node as the primary, with its
  // standby or without (wait_primary: the other is lost, and the node no
  // longer waits for it); false when the time ran out.
  bool waitForNewPrimary(int index, std::chrono::seconds timeout) const;
  // pg_autoctl perform switchover on the monitor's machine; returns when
  // the command does, and throws when it fails.
  void performSwitchover() const;
  // The monitor's view of the nodes and the logs, for a failure's message.
  std::string report() const;

 private:
  std::string pgAutoctl(const std::string& arguments) const;
  std::string monitorConninfo() const;

  int port_ = 0;
  std::unique_ptr<Machine> monitor_;
  std::unique_ptr<Machine> first_;
  std::unique_ptr<Machine> second_;
  std::unique_ptr<Machine> office_;
  std::string officeConninfo_;
};

}  // namespace test_support
