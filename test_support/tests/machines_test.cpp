// The machines stay in the root the test runs in: a command on a machine
// sees the test's own / and the test's files, and starts in the folder it
// was started in; the same inside a chroot that the test makes itself,
// where a root that is a plain folder makes no machine (the reason is the
// skip's), and a machine that cannot be made says why.
#include "machines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "process.h"

namespace {

using namespace std::chrono_literals;

// Device and inode of the folder, as stat -c %d:%i prints them.
std::string identity(const std::filesystem::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return "none";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(MachineRoot, IsTheTestsRoot) {
  if (const std::optional<std::string> why = test_support::machinesUnavailable())
    GTEST_SKIP() << *why;
  const test_support::Machine machine("m1", "192.0.2.40", "");
  const test_support::TemporaryDirectory here;
  test_support::writeFile(machine.folder() / "marker", "the test's own file\n");

  test_support::Command command;
  command.arguments = machine.inside(
      {"/bin/sh", "-c", "stat -c %d:%i / && pwd && cat \"$0\"", (machine.folder() / "marker")});
  const test_support::RunResult result = test_support::run(command, here.path(), "");
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, identity("/") + "\n" + here.path().string() + "\nthe test's own file\n");

  // A shell line starts in the machine's folder.
  const test_support::RunResult line = machine.shell("pwd && stat -c %d:%i /");
  EXPECT_EQ(line.exitStatus, 0) << line.errors;
  EXPECT_EQ(line.output, machine.folder().string() + "\n" + identity("/") + "\n");
}

// A root for the test binary to run in: every folder of this root bound
// into it (the binary, the tools and /tmp as they are), the symbolic links
// copied, and then what `afterwards` does to it.
struct ChrootCase {
  const char* name;
  bool ownMount;           // the chroot's root a mount of its own (tmpfs)
  const char* afterwards;  // shell lines, $root the chroot's root
  int innerStatus;
  const char* innerSays;
};

// The case's name where a failure shows its parameter.
void PrintTo(const ChrootCase& chrootCase, std::ostream* out) { *out << chrootCase.name; }

class MachineRootInAChroot : public testing::TestWithParam<ChrootCase> {};

constexpr const char* kMakeChroot =
    "set -euo pipefail\n"
    "root=$1; own=$2; afterwards=$3; shift 3\n"
    "[ \"$own\" = 1 ] && mount -t tmpfs chroot \"$root\"\n"
    "for entry in /*; do\n"
    "  if [ -L \"$entry\" ]; then cp -a \"$entry\" \"$root/\"\n"
    "  elif [ -d \"$entry\" ]; then mkdir \"$root$entry\"; mount --rbind \"$entry\" "
    "\"$root$entry\"\n"
    "  fi\n"
    "done\n"
    "eval \"$afterwards\"\n"
    "exec chroot \"$root\" \"$@\"\n";

TEST_P(MachineRootInAChroot, StaysInIt) {
  const ChrootCase& chrootCase = GetParam();
  if (const std::optional<std::string> why = test_support::machinesUnavailable())
    GTEST_SKIP() << *why;
  if (::access("/usr/sbin/chroot", X_OK) != 0) GTEST_SKIP() << "/usr/sbin/chroot is missing";
  const test_support::TemporaryDirectory root;
  // The binds are made in a mount namespace of their own, gone with the
  // last process in it: nothing of them stays where root is removed.
  test_support::Command command;
  command.arguments = {"/usr/bin/unshare",
                       "--mount",
                       "--propagation",
                       "private",
                       "/bin/bash",
                       "-c",
                       kMakeChroot,
                       "make-chroot",
                       root.path().string(),
                       chrootCase.ownMount ? "1" : "0",
                       chrootCase.afterwards,
                       std::filesystem::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=MachineRoot.IsTheTestsRoot"};
  const test_support::RunResult result = test_support::run(command, root.path(), "", 120s);
  EXPECT_EQ(result.exitStatus, chrootCase.innerStatus) << result.output << result.errors;
  EXPECT_NE(result.output.find(chrootCase.innerSays), std::string::npos)
      << result.output << result.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Roots, MachineRootInAChroot,
    testing::Values(ChrootCase{"OwnMount", true, "", 0, "[  PASSED  ] 1 test"},
                    // A fresh root's /run, where no server has started yet.
                    ChrootCase{"NoRuntimeFolderYet", true, "mount -t tmpfs none \"$root/run\"", 0,
                               "[  PASSED  ] 1 test"},
                    ChrootCase{"PlainFolder", false, "", 0,
                               "the root is a plain folder, not a mount"},
                    // The holder's shell stops at the step that failed: its standard
                    // error is the reason.
                    ChrootCase{"ReadOnlyRuntime", true, "mount -t tmpfs -o ro none \"$root/run\"",
                               1, "machine m1 failed: mkdir: cannot create directory"}),
    [](const testing::TestParamInfo<ChrootCase>& info) { return std::string(info.param.name); });

}  // namespace
