// Machines of the test's own on a network of its own: each machine is a
// network namespace and a mount namespace that the test makes, joined to
// the others by a bridge in the test process's own network namespace, with
// its own /etc/hosts and its own PostgreSQL folders (/etc/postgresql,
// /var/lib/postgresql, /run/postgresql, /var/log/postgresql), so that the
// commands an administrator types on a Debian server run there as they
// stand, on private folders, and a machine can be lost whole: every packet
// in or out of it dropped, its processes running on unheard.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace test_support {

// Why machines cannot be made here (the process is not in a network of its
// own, a tool is missing, or the root is a chroot's plain folder); nothing
// when they can.
std::optional<std::string> machinesUnavailable();

class Machine {
 public:
  // A machine at the address (on 192.0.2.0/24, the network's own) whose
  // /etc/hosts holds the lines given. The test process must have entered
  // a network namespace of its own (enterOwnNetworkNamespace) before.
  // The machine also has private copies of the host's folders and files
  // named in privateCopies (each must exist): a folder empty, with its
  // owner and mode, a file as it is; what the machine writes there stays
  // its own. Throws with the reason (the holder's or the tool's standard
  // error) when the machine cannot be made.
  Machine(const std::string& name, const std::string& address, const std::string& hosts,
          const std::vector<std::string>& privateCopies = {});
  // Ends every process on the machine and removes its folders, which a
  // failed test keeps (test_support::keepingWhatFailuresLeave), naming them
  // in its failure; so does the machine's holder process when the test
  // process ends without this, and then keeps them where failures' folders
  // are kept.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  // A folder of the machine's own, for its files, outside its PostgreSQL
  // folders.
  const std::filesystem::path& folder() const { return folder_; }

  // The arguments that run the program on the machine, as root or as the
  // postgres user (with the user's own HOME, /var/lib/postgresql), in the
  // root that the test process runs in and in the working directory that
  // the arguments are started in.
  std::vector<std::string> inside(const std::vector<std::string>& program,
                                  bool asPostgres = false) const;
  // A line of bash on the machine as root, in the working directory given
  // (the machine's folder when empty). "sudo" in the line is the machine's
  // root; "sudo -u USER" runs as that user.
  RunResult shell(const std::string& line, const std::string& input = "",
                  std::vector<std::string> environment = {},
                  const std::filesystem::path& directory = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
  // Starts a long-running program on the machine, in a session of its own,
  // its output appended to the log file; stopped with the machine.
  pid_t spawn(const std::vector<std::string>& program, const std::filesystem::path& log,
              bool asPostgres = false) const;
  // The same for a line of bash as root, read as shell() reads it.
  pid_t spawnLine(const std::string& line, const std::filesystem::path& log) const;

  // The machine is lost to the network: every packet to or from it, but
  // on its own loopback device, is dropped from now on; back() undoes it.
  void cutOff() const;
  void back() const;

 private:
  // Ends the holder, and with it the machine; the destructor's work, and a
  // failed constructor's.
  void end();

  std::string name_;
  std::string address_;
  std::filesystem::path folder_;
  std::string link_;  // the veth pair's end on the bridge
  pid_t holder_ = -1;
  int holderSocket_ = -1;
  mutable std::vector<pid_t> spawned_;
};

}  // namespace test_support
