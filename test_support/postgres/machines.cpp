// Each machine is held by a small shell process that made its namespaces
// (unshare), mounted its private folders over the machine's PostgreSQL
// folders, and then waits on a socket whose other end only the test
// process holds: the kernel closes that end however the test process
// ends, and the holder then kills every process in the machine's network
// namespace and removes the machine's folder. The bridge and the veth pair
// that join a machine are made in the test process's own namespace.
//
// The holder keeps the test process's root, a chroot's too, and every
// command enters the machine with the holder's root: the machines' files
// are the test's files.
#include "machines.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "network_namespace.h"
#include "posix_calls.h"
#include "postgres_installation.h"
#include "test_outcome.h"

namespace test_support {

namespace {

constexpr const char* kBridge = "machines";
constexpr const char* kBridgeAddress = "192.0.2.1/24";

// $1: the machine's folder, $2: "keep" when a test process that ended
// without ending the machine (a crash, a kill) leaves it; the further
// arguments: folders or files of the host's own that the machine has
// private copies of (a folder empty, with its owner and mode; a file with
// its contents). Prints "ready" once the machine is made; then waits for a
// line ("keep" when the folder stays) or the end of its input, and ends the
// machine. The runtime folder is made at boot, as Debian's package makes
// it, where the root has none yet (a fresh root, a chroot).
constexpr const char* kHolderScript =
    "folder=$1 keep_at_end=$2\n"
    "shift 2\n"
    "set -e\n"
    "if [ ! -d /run/postgresql ]; then\n"
    "  mkdir /run/postgresql; chown postgres:postgres /run/postgresql; chmod 2775 /run/postgresql\n"
    "fi\n"
    "n=0\n"
    "for p in \"$@\"; do\n"
    "  n=$((n + 1)); copy=\"$folder/private-$n\"\n"
    "  if [ -d \"$p\" ]; then mkdir \"$copy\"; chown --reference=\"$p\" \"$copy\";"
    " chmod --reference=\"$p\" \"$copy\"\n"
    "  else cp -p \"$p\" \"$copy\"; fi\n"
    "  mount --bind \"$copy\" \"$p\"\n"
    "done\n"
    "for d in etc-postgresql var-lib-postgresql run-postgresql log-postgresql; do\n"
    "  mkdir -p \"$folder/$d\"; chown postgres:postgres \"$folder/$d\"\n"
    "done\n"
    "chmod 2775 \"$folder/run-postgresql\"\n"
    "mount --bind \"$folder/etc-postgresql\" /etc/postgresql\n"
    "mount --bind \"$folder/var-lib-postgresql\" /var/lib/postgresql\n"
    "mount --bind \"$folder/run-postgresql\" /run/postgresql\n"
    "mount --bind \"$folder/log-postgresql\" /var/log/postgresql\n"
    "mount --bind \"$folder/hosts\" /etc/hosts\n"
    "ip link set lo up\n"
    "set +e\n"
    "echo ready\n"
    "read -r word || word=$keep_at_end\n"
    "me=$(readlink /proc/$$/ns/net)\n"
    "for round in 1 2 3 4 5 6; do\n"
    "  for p in /proc/[0-9]*; do\n"
    "    pid=${p#/proc/}\n"
    "    [ \"$pid\" = $$ ] && continue\n"
    "    [ \"$(readlink $p/ns/net 2>/dev/null)\" = \"$me\" ] && kill -9 \"$pid\" 2>/dev/null\n"
    "  done\n"
    "  sleep 0.2\n"
    "done\n"
    "[ \"$word\" = keep ] || rm -rf -- \"$folder\"\n";

// What "sudo" means on a machine, where the line already runs as root.
constexpr const char* kSudo =
    "sudo() { if [ \"$1\" = -u ]; then local user=$2; shift 2; runuser -u \"$user\" -- \"$@\";"
    " else \"$@\"; fi; }\n";

void runHere(std::vector<std::string> arguments, const std::string& input = "") {
  const TemporaryDirectory directory;
  Command command;
  command.arguments = std::move(arguments);
  const RunResult result = run(command, directory.path(), input);
  if (result.exitStatus != 0) {
    throw std::runtime_error(command.arguments[0] + " failed: " + result.errors + result.output);
  }
}

// The bridge that joins the machines, once for the process.
void ensureBridge() {
  static const bool made = [] {
    runHere({"/usr/sbin/ip", "link", "add", kBridge, "type", "bridge"});
    runHere({"/usr/sbin/ip", "address", "add", kBridgeAddress, "dev", kBridge});
    runHere({"/usr/sbin/ip", "link", "set", kBridge, "up"});
    return true;
  }();
  (void)made;
}

// Up to the end of the line, or of the input when stopAtLine is false.
std::string readFrom(int descriptor, bool stopAtLine) {
  std::string text;
  char c = 0;
  for (;;) {
    const ssize_t count = ::read(descriptor, &c, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || (stopAtLine && c == '\n')) return text;
    text += c;
  }
}

// Whether the process's root is the root of a mount: in a chroot into a
// plain folder it is not, and the machines' mounts could not be kept from
// the mount that holds it (a new mount namespace's mounts are made private
// from its root down).
bool rootIsAMount() {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // ID, parent ID, major:minor, the mount's root, its mount point, ...
    std::istringstream fields(line);
    std::string skipped;
    std::string mountPoint;
    fields >> skipped >> skipped >> skipped >> skipped >> mountPoint;
    if (mountPoint == "/") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> machinesUnavailable() {
  if (const std::optional<std::string> why = ownNetworkUnavailable()) return why;
  for (const char* tool :
       {"/usr/bin/unshare", "/usr/bin/nsenter", "/usr/sbin/runuser", "/usr/sbin/ip", "/bin/sh"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  }
  if (::access("/proc/self/mountinfo", R_OK) != 0) return "/proc is not mounted";
  if (!rootIsAMount())
    return "the root is a plain folder, not a mount (a chroot): the machines' mounts would reach "
           "the mount that holds it; bind the folder onto itself (mount --bind DIR DIR) before "
           "the chroot";
  return std::nullopt;
}

Machine::Machine(const std::string& name, const std::string& address, const std::string& hosts,
                 const std::vector<std::string>& privateCopies)
    : name_(name), address_(address) {
  ensureBridge();
  folder_ = makeTemporaryFolder("machine-" + name);
  std::filesystem::permissions(folder_, std::filesystem::perms(0755));
  writeFile(folder_ / "hosts", "127.0.0.1 localhost\n" + hosts);

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throwSystemError("socketpair");
  std::vector<std::string> holder = {"/usr/bin/unshare",
                                     "--net",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     kHolderScript,
                                     "machine-holder",
                                     folder_.string(),
                                     keepingWhatFailuresLeave() ? "keep" : "remove"};
  holder.insert(holder.end(), privateCopies.begin(), privateCopies.end());
  holder_ = spawnInOwnSession(holder, ends[1], ends[1]);
  ::close(ends[1]);
  holderSocket_ = ends[0];
  const std::string first = readFrom(holderSocket_, true);
  if (first != "ready") {
    // The holder's shell stopped at the step that failed: its standard
    // error is the reason.
    const std::string why = first + "\n" + readFrom(holderSocket_, false);
    end();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw std::runtime_error("machine " + name + " failed: " + why);
  }

  // veth names are at most 15 bytes: the machine's last address byte.
  link_ = "m";
  link_ += address.substr(address.rfind('.') + 1);
  try {
    runHere({"/usr/sbin/ip", "link", "add", link_, "type", "veth", "peer", "name", "eth0", "netns",
             std::to_string(holder_)});
    runHere({"/usr/sbin/ip", "link", "set", link_, "master", kBridge, "up"});
    runHere(inside(
        {"/bin/sh", "-c", "ip address add " + address + "/24 dev eth0 && ip link set eth0 up"}));
  } catch (const std::exception& failure) {
    end();
    throw std::runtime_error("machine " + name + " failed: " + failure.what());
  }
}

Machine::~Machine() { end(); }

void Machine::end() {
  // The pair's end in the machine would go with its namespace, but later:
  // the next machine at this address wants the name now.
  if (!link_.empty()) {
    try {
      runHere({"/usr/sbin/ip", "link", "delete", link_});
    } catch (const std::exception&) {
      // Never made: the machine failed before.
    }
  }
  // A failed test's machine keeps its folder: its servers' folders and
  // logs, and the logs of what ran on it.
  const bool keep = keepingWhatFailuresLeave() && currentTestFailed();
  const std::string word = keep ? "keep\n" : "stop\n";
  ::send(holderSocket_, word.data(), word.size(), MSG_NOSIGNAL);
  ::close(holderSocket_);
  waitForExit(holder_);
  // The programs started on the machine are this process's children,
  // ended with it.
  for (const pid_t pid : spawned_) waitForExit(pid);
  if (keep) {
    addToCurrentFailure("The test's machine " + name_ + " is kept (" +
                        std::string(kKeepFailedServersVariable) +
                        "=0 turns this off): its folder " + folder_.string() +
                        ", its PostgreSQL folders under it");
  }
}

std::vector<std::string> Machine::inside(const std::vector<std::string>& program,
                                         bool asPostgres) const {
  // Entering a mount namespace sets the root and the working directory to
  // the namespace's own root, the host's / where the test runs in a
  // chroot; nsenter opens the holder's root, and the working directory
  // this command starts in as the holder sees it, before it enters, and
  // goes there after. The shell names the working directory ("pwd -P":
  // the holder's root is this process's root).
  std::vector<std::string> arguments = {
      "/bin/sh", "-c",
      "exec /usr/bin/nsenter --net=\"$0/ns/net\" --mount=\"$0/ns/mnt\" --root=\"$0/root\" "
      "--wd=\"$0/root$(pwd -P)\" -- \"$@\"",
      "/proc/" + std::to_string(holder_),
      // A server's own search path, and its own runtime folder where /tmp,
      // which the machines share, would be used (pg_autoctl's pid files).
      "/usr/bin/env", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "XDG_RUNTIME_DIR=/run/postgresql"};
  if (asPostgres) {
    for (const char* word : {"/usr/sbin/runuser", "-u", "postgres", "--"}) {
      arguments.push_back(word);
    }
  }
  arguments.insert(arguments.end(), program.begin(), program.end());
  return arguments;
}

RunResult Machine::shell(const std::string& line, const std::string& input,
                         std::vector<std::string> environment,
                         const std::filesystem::path& directory,
                         std::chrono::milliseconds timeout) const {
  Command command;
  // The line runs as an administrator's shell does, where Debian's cluster
  // tools read their settings from /etc/postgresql-common, not from the
  // folder that the test process names for its own libpq.
  const std::filesystem::path here = directory.empty() ? folder_ : directory;
  command.arguments = inside({"/usr/bin/setsid", "--wait", "/bin/bash", "-euo", "pipefail", "-c",
                              std::string(kSudo) + "unset PGSYSCONFDIR\n" + line});
  command.environment = std::move(environment);
  return run(command, here, input, timeout);
}

pid_t Machine::spawn(const std::vector<std::string>& program, const std::filesystem::path& log,
                     bool asPostgres) const {
  const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (output < 0) throwSystemError("open " + log.string());
  const pid_t pid = spawnInOwnSession(inside(program, asPostgres), -1, output);
  ::close(output);
  spawned_.push_back(pid);
  return pid;
}

pid_t Machine::spawnLine(const std::string& line, const std::filesystem::path& log) const {
  return spawn({"/bin/bash", "-c", std::string(kSudo) + "unset PGSYSCONFDIR\ncd '" +
                                       folder_.string() + "'\n" + line},
               log);
}

void Machine::cutOff() const {
  runHere(inside({"/usr/sbin/nft", "-f", "-"}),
          "table inet machine_lost {\n"
          "  chain input { type filter hook input priority -10; iifname != \"lo\" drop; }\n"
          "  chain output { type filter hook output priority -10; oifname != \"lo\" drop; }\n"
          "}\n");
}

void Machine::back() const {
  runHere(inside({"/usr/sbin/nft", "delete", "table", "inet", "machine_lost"}));
}

}  // namespace test_support
