// The library looks for the root certificate in .postgresql/root.crt under
// the home folder: libpq 15 as Debian builds it (15.20) takes $HOME when it
// is set and not empty, else the home folder of the effective user's
// account, as seen with HOME set, empty and unset. Earlier builds took the
// account's alone. So both are candidates, and the one named is the one
// that the library's own message names: that message is the evidence that
// this was the library's failure, and no guess.
#include "root_certificate.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "terminal_text.h"

namespace database {

namespace {

constexpr const char* kDefaultFile = "/.postgresql/root.crt";

std::vector<std::string> defaultFiles() {
  std::vector<std::string> files;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    files.push_back(home + std::string(kDefaultFile));
  }
  std::vector<char> buffer(16384);
  passwd account{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    files.push_back(found->pw_dir + std::string(kDefaultFile));
  }
  return files;
}

bool isMissing(const std::string& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) != 0;
}

}  // namespace

std::optional<std::string> missingRootCertificateLine(pg_conn* failed) {
  std::string sslmode;
  std::string rootCertificate;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(failed),
                                                                             PQconninfoFree);
  if (!options) return std::nullopt;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "sslmode") sslmode = option->val;
    if (keyword == "sslrootcert") rootCertificate = option->val;
  }
  if (!sslmode.starts_with("verify-") || !rootCertificate.empty()) return std::nullopt;
  // Of the files that the message names, the longest: a relative $HOME
  // can make one candidate a part of the other.
  const std::string_view message = PQerrorMessage(failed);
  std::optional<std::string> named;
  for (const std::string& file : defaultFiles()) {
    if (message.find(file) == std::string_view::npos || !isMissing(file)) continue;
    if (!named || file.size() > named->size()) named = file;
  }
  if (!named) return std::nullopt;
  return "ERROR: There is no root certificate to check the database server's certificate "
         "with: " +
         terminal_text::printableLine(*named) +
         " does not exist; name one with sslrootcert=FILE in the connection string, or with "
         "PGSSLROOTCERT=FILE";
}

}  // namespace database
