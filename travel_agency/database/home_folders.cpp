// Where the library looks for an account's files: libpq 15 as Debian
// builds it (15.18, 15.20) takes $HOME when it is set and not empty, else
// the home folder of the effective user's account, as seen with HOME set,
// empty and unset. Earlier versions took the account's alone.
#include "home_folders.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace database {

namespace {

std::optional<std::string> environmentHome() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home);
}

std::optional<std::string> accountHome() {
  std::vector<char> buffer(16384);
  passwd account{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> libraryHomeFolder() {
  constexpr int kFirstVersionTakingHome = 150000;
  if (PQlibVersion() >= kFirstVersionTakingHome) {
    if (std::optional<std::string> home = environmentHome()) return home;
  }
  return accountHome();
}

std::vector<std::string> homeFolderCandidates() {
  std::vector<std::string> folders;
  if (std::optional<std::string> home = environmentHome()) folders.push_back(*home);
  if (std::optional<std::string> account = accountHome();
      account && folders != std::vector{*account}) {
    folders.push_back(*account);
  }
  return folders;
}

}  // namespace database
