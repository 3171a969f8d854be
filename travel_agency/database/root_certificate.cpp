// The library looks for the root certificate in .postgresql/root.crt under
// the home folder, which is one of two candidates (home_folders.h); the one
// named is the one that the library's own message names: that message is
// the evidence that this was the library's failure, and no guess.
#include "root_certificate.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <vector>

#include "home_folders.h"
#include "terminal_text.h"

namespace database {

namespace {

constexpr const char* kDefaultFile = "/.postgresql/root.crt";

std::vector<std::string> defaultFiles() {
  std::vector<std::string> files;
  for (const std::string& home : homeFolderCandidates()) files.push_back(home + kDefaultFile);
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
