// The template is a cluster that was shut down cleanly after the role and
// database the tests use were created, so each copy starts without
// recovery.
#include "postgres_template.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "posix_calls.h"
#include "postgres_client.h"
#include "postmaster.h"
#include "server_watchdog.h"

#ifndef POSTGRES_TEMPLATES_DIRECTORY
#error \
    "POSTGRES_TEMPLATES_DIRECTORY: where in the build tree the accounts' template clusters are kept"
#endif

namespace test_support {

namespace {

// Raise when the roles or the databases change; a change of configuration
// makes a new template by itself.
constexpr const char* kTemplateVersion = "template 2";

// An exclusive flock(2), held for the object's life.
class FileLock {
 public:
  // The lock belongs to the open file, so closing the descriptor releases it, as does the end of
  // the process. O_CLOEXEC matters because programs are started while it is held: one that
  // inherited the descriptor would keep the lock.
  explicit FileLock(const std::filesystem::path& file) {
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ < 0) throwSystemError("open " + file.string());
    // Blocks until the present holder lets go; a signal only makes it ask again.
    while (::flock(descriptor_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(descriptor_);
        throwSystemError("flock " + file.string());
      }
    }
  }
  ~FileLock() { ::close(descriptor_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int descriptor_ = -1;
};

// A missing file reads as an empty string, which never equals versionFor(), so an absent template
// counts as outdated.
std::string readWhole(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeWhole(const std::filesystem::path& file, const std::string& text,
                std::ios::openmode mode) {
  std::ofstream out(file, mode);
  out << text;
  // Closing flushes the buffer, so a full disk may show only now; the check has to come after it.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The template holds what initdb made for these server programs, run as
// this server account, with this configuration, or it is made again.
std::string versionFor(const PostgresInstallation& installation) {
  return std::string(kTemplateVersion) + "\n" + installation.binaries.string() + "\n" +
         "server account " + std::to_string(installation.uid) + "\n" + kServerConfiguration +
         kClientAuthentication;
}

// This account's folder for its template, made when missing, in a folder
// where every account may make a folder of its own and remove only its
// own, as in /tmp: the build tree belongs to one account, and root may
// have made the folder first.
std::filesystem::path accountFolder() {
  const std::filesystem::path all = POSTGRES_TEMPLATES_DIRECTORY;
  if (::mkdir(all.c_str(), 0755) == 0) {
    if (::chmod(all.c_str(), 01777) != 0) throwSystemError("chmod " + all.string());
  } else if (errno != EEXIST) {
    throwSystemError("mkdir " + all.string());
  }
  const uid_t me = ::geteuid();
  const passwd* account = ::getpwuid(me);
  const std::string name = account != nullptr ? account->pw_name : "uid-" + std::to_string(me);
  const std::filesystem::path mine = all / name;
  if (::mkdir(mine.c_str(), 0755) != 0 && errno != EEXIST)
    throwSystemError("mkdir " + mine.string());
  struct stat status {};
  if (::lstat(mine.c_str(), &status) != 0) throwSystemError("lstat " + mine.string());
  if (!S_ISDIR(status.st_mode) || status.st_uid != me)
    throw std::runtime_error(mine.string() + " is not a folder of " + name +
                             "'s own: remove it, and the tests make it again");
  return mine;
}

void makeTemplate(const PostgresInstallation& installation, const std::filesystem::path& target) {
  const std::filesystem::path staging = makeTemporaryFolder("postgres-template");
  installation.handOver(staging);
  try {
    const std::filesystem::path data = staging / "data";
    const std::filesystem::path socket = staging / "socket";
    std::filesystem::create_directory(socket);
    std::filesystem::permissions(socket, std::filesystem::perms::owner_all);
    installation.handOver(socket);
    ServerWatchdog watchdog(installation, data, staging);
    runAsServerAccount(installation,
                       {installation.program("initdb").string(), "--pgdata", data.string(),
                        "--username", template_cluster::kSuperuser, "--auth-local=trust",
                        "--auth-host=scram-sha-256", "--encoding=UTF8", "--locale=C",
                        // Sixteen times smaller write-ahead log segments to copy.
                        "--wal-segsize=1", "--no-instructions"});
    writeWhole(data / "postgresql.conf", kServerConfiguration, std::ios::app);
    writeWhole(data / "pg_hba.conf", kClientAuthentication, std::ios::trunc);
    writeServerSettings(installation, data, socket, 5432, "");

    const std::string conninfo = "host=" + socket.string() +
                                 " port=5432 dbname=postgres user=" + template_cluster::kSuperuser;
    const std::string agency = "host=" + socket.string() +
                               " port=5432 dbname=" + template_cluster::kDatabase +
                               " user=" + template_cluster::kSuperuser;
    const pid_t postmaster = startPostmaster(installation, data, staging / "server.log", conninfo);
    try {
      execute(conninfo, std::string("CREATE ROLE ") + template_cluster::kPasswordUser +
                            " LOGIN PASSWORD '" + template_cluster::kPassword + "'");
      execute(conninfo, std::string("CREATE DATABASE ") + template_cluster::kDatabase + " OWNER " +
                            template_cluster::kSuperuser);
      // A quarter fewer files for every server to copy and remove.
      execute(agency, "DROP DATABASE postgres");
    } catch (...) {
      stopPostmaster(postmaster, SIGQUIT);
      throw;
    }
    stopPostmaster(postmaster, SIGINT);
    std::filesystem::remove(data / "server.conf");
    std::filesystem::remove(data / "postmaster.opts");

    // Made whole beside the target, then renamed into place.
    const std::filesystem::path partial = target.string() + ".partial";
    std::filesystem::remove_all(partial);
    std::filesystem::create_directory(partial);
    runAsThisProcess({"/bin/cp", "-a", data.string(), (partial / "data").string()});
    writeWhole(partial / "version", versionFor(installation), std::ios::trunc);
    std::filesystem::remove_all(target);
    std::filesystem::rename(partial, target);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    throw;
  }
  std::filesystem::remove_all(staging);
}

}  // namespace

void copyTemplateCluster(const PostgresInstallation& installation,
                         const std::filesystem::path& destination) {
  const std::filesystem::path folder = accountFolder();
  const std::filesystem::path target = folder / "cluster";
  const FileLock lock(folder / "lock");
  if (readWhole(target / "version") != versionFor(installation) ||
      !std::filesystem::is_directory(target / "data"))
    makeTemplate(installation, target);
  runAsThisProcess(
      {"/bin/cp", "-a", "--reflink=auto", (target / "data").string(), destination.string()});
}

void writeServerSettings(const PostgresInstallation& installation,
                         const std::filesystem::path& data, const std::filesystem::path& socket,
                         int port, const std::string& tcpAddress, const std::string& moreSettings) {
  const std::filesystem::path file = data / "server.conf";
  // Replaces the whole file on each call. moreSettings comes last, so a line in it such as "port =
  // 6000" would win over the one above.
  writeWhole(file,
             "port = " + std::to_string(port) + "\nunix_socket_directories = '" + socket.string() +
                 "'\nlisten_addresses = '" + tcpAddress + "'\n" + moreSettings,
             std::ios::trunc);
  installation.handOver(file);
}

void writeClientAuthentication(const PostgresInstallation& installation,
                               const std::filesystem::path& data, const std::string& text) {
  const std::filesystem::path file = data / "pg_hba.conf";
  writeWhole(file, text, std::ios::trunc);
  // Matters when the file is new and this process is root: it would otherwise belong to root, not
  // to the server's account.
  installation.handOver(file);
}

}  // namespace test_support
