// Which home folder the console takes for the client library's own files
// (.pg_service.conf, .postgresql/root.crt): the library's. An empty HOME
// is no folder; the library then takes the account's, and so must the
// console, or it reads another service file than the one that connects.
#include "home_folders.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct HomeCase {
  const char* name;
  std::optional<std::string> home;  // HOME, unset where none
};

std::ostream& operator<<(std::ostream& out, const HomeCase& c) { return out << c.name; }

const HomeCase kCases[] = {
    {"Set", "/srv/office"},
    {"Empty", ""},
    {"Unset", std::nullopt},
};

// HOME as the case sets it, and as it was again afterwards.
class HomeFolders : public testing::TestWithParam<HomeCase> {
 protected:
  void SetUp() override {
    if (const char* home = ::getenv("HOME")) saved_ = home;
    const passwd* account = ::getpwuid(::geteuid());
    if (account == nullptr || account->pw_dir[0] == '\0') GTEST_SKIP() << "no account home";
    account_ = account->pw_dir;
    if (GetParam().home) {
      ::setenv("HOME", GetParam().home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  std::string account_;

 private:
  std::optional<std::string> saved_;
};

TEST_P(HomeFolders, AreTheLibrarysAndNeverEmpty) {
  const std::optional<std::string>& home = GetParam().home;
  const bool homeCounts = home && !home->empty();
  // The library takes HOME from version 15 on.
  const bool libraryTakesHome = PQlibVersion() >= 150000;
  EXPECT_EQ(database::libraryHomeFolder(), homeCounts && libraryTakesHome ? *home : account_);
  const std::vector<std::string> expected =
      homeCounts ? std::vector<std::string>{*home, account_} : std::vector<std::string>{account_};
  EXPECT_EQ(database::homeFolderCandidates(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeFolders, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
