// The environment is cleaned once, in the test process itself, so that
// every child inherits the clean one: there is no second list of variables
// in the process runner to keep in step.
#include "test_environment.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "posix_calls.h"
#include "process.h"

extern char** environ;

namespace test_support {

namespace {

bool isDatabaseSetting(const std::string& name) {
  return name.starts_with("PG") || name.starts_with("PSQL");
}

// Made on first use; removed with everything in it when the process exits
// normally (a forked child that calls _exit leaves it to its parent).
// Readable by the server's account too, which finds nothing in it.
const TemporaryDirectory& home() {
  static const TemporaryDirectory folder;
  static const bool readable = [] {
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    return true;
  }();
  (void)readable;
  return folder;
}

}  // namespace

void isolateFromInvokingAccount() {
  static bool done = false;
  if (done) return;
  done = true;
  std::vector<std::string> names;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    if (isDatabaseSetting(name)) names.push_back(name);
  }
  for (const std::string& name : names) {
    if (::unsetenv(name.c_str()) != 0) throwSystemError("unsetenv " + name);
  }
  const std::string folder = home().path().string();
  if (::setenv("HOME", folder.c_str(), 1) != 0) throwSystemError("setenv HOME");
  // The machine's pg_service.conf and psqlrc are read from here.
  if (::setenv("PGSYSCONFDIR", folder.c_str(), 1) != 0) throwSystemError("setenv PGSYSCONFDIR");
}

const std::filesystem::path& privateHome() { return home().path(); }

}  // namespace test_support
