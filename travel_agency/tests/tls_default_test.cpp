// Which connections the console asks to verify the server on: those that
// reach a host across a network, as the library reads the connection
// string, the connection service and its environment, unless one of them
// names a mode. Each case would otherwise take a server on a host of its
// own.
#include "tls_default.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace {

// Where the user's service file is: ~/.pg_service.conf, or the file that
// PGSERVICEFILE names.
enum class UserFile { inHome, namedByVariable };

struct DefaultCase {
  const char* name;
  const char* conninfo;
  std::vector<std::pair<const char*, const char*>> environment;
  bool verified;
  const char* userServices = nullptr;    // the user's service file, if any
  const char* systemServices = nullptr;  // PGSYSCONFDIR/pg_service.conf, if any
  UserFile userFile = UserFile::inHome;
};

std::ostream& operator<<(std::ostream& out, const DefaultCase& c) { return out << c.name; }

const DefaultCase kCases[] = {
    {"SocketFolder", "host=/run/postgresql dbname=agency", {}, false},
    {"AbstractSocket", "host=@agency dbname=agency", {}, false},
    {"DefaultSocket", "dbname=agency user=clerk", {}, false},
    {"EmptyHostIsTheDefaultSocket", "host='' dbname=agency", {}, false},
    {"LoopbackNamesAndAddresses", "host=localhost,LocalHost,127.0.0.1,127.8.9.10,::1", {}, false},
    {"V4MappedLoopbackAddresses", "host=::ffff:127.0.0.1,::ffff:127.1.2.3", {}, false},
    {"V4MappedLoopbackHostaddr", "host=db.office hostaddr=::ffff:127.0.0.1", {}, false},
    {"V4MappedNetworkAddress", "host=::ffff:192.0.2.10", {}, true},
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
    // A connection service fills in what the string leaves out, before the
    // environment does.
    {"ServiceNetworkHost", "service=agency", {}, true, "[agency]\nhost=db.office\n"},
    {"PgServiceNetworkHost",
     "dbname=agency",
     {{"PGSERVICE", "agency"}},
     true,
     "[agency]\nhost=db.office\n"},
    {"PgServiceUnderABareName",
     "agency",
     {{"PGSERVICE", "agency"}},
     true,
     "[agency]\nhost=db.office\n"},
    {"UriService", "postgresql:///agency?service=agency", {}, true, "[agency]\nhost=db.office\n"},
    {"ServiceSocketFolder", "service=agency", {}, false, "[agency]\nhost=/run/postgresql\n"},
    {"ServiceNetworkHostaddr",
     "service=agency",
     {},
     true,
     "[agency]\nhost=localhost\nhostaddr=192.0.2.10\n"},
    {"ServiceLoopbackHostaddr",
     "service=agency",
     {},
     false,
     "[agency]\nhost=db.office\nhostaddr=127.0.0.1\n"},
    {"ServiceModeIsTheOfficesChoice",
     "service=agency",
     {},
     false,
     "[agency]\nhost=db.office\nsslmode=prefer\n"},
    {"ServiceWithAModeInTheEnvironment",
     "service=agency",
     {{"PGSSLMODE", "prefer"}},
     false,
     "[agency]\nhost=db.office\n"},
    {"StringHostHidesServiceHost",
     "service=agency host=/run/postgresql",
     {},
     false,
     "[agency]\nhost=db.office\n"},
    {"StringLoopbackNameUnderServiceHostaddr",
     "service=agency host=localhost",
     {},
     true,
     "[agency]\nhostaddr=192.0.2.10\n"},
    {"ServiceHostHidesPgHost",
     "service=agency",
     {{"PGHOST", "db.office"}},
     false,
     "[agency]\nhost=/run/postgresql\n"},
    {"PgHostWhereTheServiceNamesNone",
     "service=agency",
     {{"PGHOST", "db.office"}},
     true,
     "[agency]\nport=5433\n"},
    {"StringServiceHidesPgService",
     "service=local",
     {{"PGSERVICE", "agency"}},
     false,
     "[agency]\nhost=db.office\n[local]\nhost=/run/postgresql\n"},
    // The file read as the library reads it.
    {"CommentsAndIndentedLines",
     "service=agency",
     {},
     true,
     "# the office's\n  [agency]  \n\thost=db.office \n\n"},
    {"OnlyTheNamedSection",
     "service=agency",
     {},
     true,
     "[agency-local]\nhost=/run/postgresql\n[agency]\nhost=db.office\n[other]\nsslmode=disable\n"},
    {"TheFirstSectionOfTheName",
     "service=agency",
     {},
     false,
     "[agency]\nhost=/run/postgresql\n[agency]\nhost=db.office\n"},
    // The library stops at the next section, whatever its name: a second
    // section of the same name gives nothing, not even what the first
    // leaves out.
    {"NothingFromALaterSectionOfTheName",
     "service=agency",
     {},
     true,
     "[agency]\nhost=db.office\n[agency]\nsslmode=disable\n"},
    {"CommentsInsideTheSection",
     "service=agency",
     {},
     false,
     "[agency]\n# the office's own socket\nhost=/run/postgresql\n  # no mode: a socket needs "
     "none\n"},
    {"TheFirstLineOfAKeyword",
     "service=agency",
     {},
     true,
     "[agency]\nhost=db.office\nhost=/run/postgresql\n"},
    {"UserFileBeforeTheSystemFile",
     "service=agency",
     {},
     false,
     "[agency]\nhost=/run/postgresql\n",
     "[agency]\nhost=db.office\n"},
    {"SystemFileWhereTheUserFileHasNoSuchService",
     "service=agency",
     {},
     false,
     "[other]\nhost=db.office\n",
     "[agency]\nhost=/run/postgresql\n"},
    {"SystemFileWithoutAUserFile",
     "service=agency",
     {},
     true,
     nullptr,
     "[agency]\nhost=db.office\n"},
    {"UserFileNamedByPgServiceFile",
     "service=agency",
     {},
     false,
     "[agency]\nhost=/run/postgresql\n",
     nullptr,
     UserFile::namedByVariable},
    // What cannot be told is verified: the library refuses it, or takes
    // settings that were not read here.
    {"MissingService",
     "service=agency",
     {},
     true,
     "[other]\nhost=/run/postgresql\n",
     "[another]\nhost=/run/postgresql\n"},
    {"NoServiceFile", "service=agency", {}, true},
    {"LineTheLibraryRefuses",
     "service=agency",
     {},
     true,
     "[agency]\nhost=/run/postgresql\nsslmode disable\n"},
    {"NestedService", "service=agency", {}, true, "[agency]\nservice=local\n[local]\nhost=/tmp\n"},
    {"ServiceFromADirectory",
     "service=agency",
     {},
     true,
     "[agency]\nldap://ldap.office/dc=office?uniqueMember?one?(cn=agency)\n"},
};

// The library's variables that decide it, as the case sets them and as
// they were before; the home folder and the system's configuration folder
// are the test's own, with the service files that the case gives.
class TlsDefault : public testing::TestWithParam<DefaultCase> {
 protected:
  static constexpr const char* kVariables[] = {"PGSSLMODE",  "PGREQUIRESSL", "PGHOST",
                                               "PGHOSTADDR", "PGSERVICE",    "PGSERVICEFILE",
                                               "HOME",       "PGSYSCONFDIR"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    const DefaultCase& c = GetParam();
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("PGSYSCONFDIR", system_.path().c_str(), 1);
    if (c.userServices != nullptr) {
      const std::filesystem::path file =
          c.userFile == UserFile::inHome ? home_ / ".pg_service.conf" : elsewhere_ / "services";
      test_support::writeFile(file, c.userServices);
      if (c.userFile == UserFile::namedByVariable) ::setenv("PGSERVICEFILE", file.c_str(), 1);
    }
    if (c.systemServices != nullptr) {
      test_support::writeFile(system_ / "pg_service.conf", c.systemServices);
    }
    for (const auto& [name, value] : c.environment) ::setenv(name, value, 1);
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
  test_support::TemporaryDirectory home_;
  test_support::TemporaryDirectory system_;
  test_support::TemporaryDirectory elsewhere_;
};

TEST_P(TlsDefault, VerifiesWhereTheConnectionCrossesANetworkAndNoModeWasChosen) {
  EXPECT_EQ(database::verifiedTlsByDefault(GetParam().conninfo), GetParam().verified);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsDefault, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
