// Which connections the console asks to verify the server on: those that
// reach a host across a network, as the library reads the connection
// string and its environment, unless either names a mode. Each case would
// otherwise take a server on a host of its own.
#include "tls_default.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct DefaultCase {
  const char* name;
  const char* conninfo;
  std::vector<std::pair<const char*, const char*>> environment;
  bool verified;
};

std::ostream& operator<<(std::ostream& out, const DefaultCase& c) { return out << c.name; }

const DefaultCase kCases[] = {
    {"SocketFolder", "host=/run/postgresql dbname=agency", {}, false},
    {"AbstractSocket", "host=@agency dbname=agency", {}, false},
    {"DefaultSocket", "dbname=agency user=clerk", {}, false},
    {"EmptyHostIsTheDefaultSocket", "host='' dbname=agency", {}, false},
    {"LoopbackNamesAndAddresses", "host=localhost,LocalHost,127.0.0.1,127.8.9.10,::1", {}, false},
    {"NetworkName", "host=db.office dbname=agency", {}, true},
    {"NetworkAddress", "host=192.0.2.10 dbname=agency", {}, true},
    {"OneNetworkHostInTheList", "host=/run/postgresql,localhost,db.office", {}, true},
    {"UriNetworkHost", "postgresql://clerk@db.office/agency", {}, true},
    {"UriNetworkHostInTheList", "postgres://localhost,db.office:5433/agency", {}, true},
    {"UriSocketFolder", "postgresql://%2Frun%2Fpostgresql/agency", {}, false},
    {"UriLoopback", "postgresql://clerk@[::1]:5433/agency", {}, false},
    {"UriWithAMode", "postgresql://clerk@db.office/agency?sslmode=prefer", {}, false},
    {"StringWithAMode", "host=db.office sslmode=disable", {}, false},
    // The address connected to is hostaddr's; host is then only the name
    // that the certificate must carry.
    {"LoopbackHostaddrUnderANetworkName", "host=db.office hostaddr=127.0.0.1", {}, false},
    {"NetworkHostaddrUnderALoopbackName", "host=localhost hostaddr=192.0.2.10", {}, true},
    {"EmptyHostaddrEntryFallsBackToItsHost",
     "host=localhost,db.office hostaddr=127.0.0.1,",
     {},
     true},
    {"BareDatabaseName", "agency", {}, false},
    {"BareDatabaseNameOnPgHost", "agency", {{"PGHOST", "db.office"}}, true},
    {"PgHostWhereTheStringNamesNone", "dbname=agency", {{"PGHOST", "db.office"}}, true},
    {"StringHostHidesPgHost", "host=/run/postgresql", {{"PGHOST", "db.office"}}, false},
    {"PgHostaddrWhereTheStringNamesNone", "host=localhost", {{"PGHOSTADDR", "192.0.2.10"}}, true},
    {"PgSslModeIsTheOfficesChoice", "host=db.office", {{"PGSSLMODE", "prefer"}}, false},
    {"PgRequireSslIsTheOfficesChoice", "host=db.office", {{"PGREQUIRESSL", "1"}}, false},
    {"PgRequireSslOffChoosesNothing", "host=db.office", {{"PGREQUIRESSL", "0"}}, true},
};

// The library's variables that decide it, as the case sets them and as
// they were before.
class TlsDefault : public testing::TestWithParam<DefaultCase> {
 protected:
  static constexpr const char* kVariables[] = {"PGSSLMODE", "PGREQUIRESSL", "PGHOST", "PGHOSTADDR"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : GetParam().environment) ::setenv(name, value, 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_P(TlsDefault, VerifiesWhereTheConnectionCrossesANetworkAndNoModeWasChosen) {
  EXPECT_EQ(database::verifiedTlsByDefault(GetParam().conninfo), GetParam().verified);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsDefault, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
