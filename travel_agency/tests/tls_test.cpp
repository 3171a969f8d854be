// The console and a server across a network that others can see and
// answer on: TLS with the server's certificate checked, unless the office
// chose another mode; a wrong certificate, a plain connection to a server
// that takes TLS only and a missing root certificate are each refused with
// one ERROR line, and the password is never shown. All of it in the
// test's own network namespace, on an address that is not a loopback one.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "network_fixtures.h"
#include "test_certificates.h"

using namespace fixtures;

namespace {

// A server that takes TLS connections only (hostssl), with a password
// (scram-sha-256), presenting the certificate that the case names. In the
// connection strings and the expected lines:
//   {named}    the server by its name, at its address: host=db.office
//              hostaddr=192.0.2.10, the port, the database, clerk and the
//              password
//   {address}  the same by its address alone: host=192.0.2.10 ...
//   {address-only}  the same with hostaddr=192.0.2.10 and no host
//   {closed}   the same at a port of that address where nothing listens
//   {authority}, {other-authority}   the root certificates
//   {port}, {closed-port}, {home}
enum class Certificate { rightHost, wrongHost };

struct TlsCase {
  const char* name;
  Certificate certificate;
  std::string conninfo;
  std::vector<std::string> environment;
  std::string output;  // kReservationGoesThrough, or the one line
  // Where given, ~/.pg_service.conf, with the same values filled in; its
  // {named-lines} are {named}'s settings, one a line.
  std::string services{};
};

std::ostream& operator<<(std::ostream& out, const TlsCase& c) { return out << c.name; }

const std::string kCouldNotConnect =
    "ERROR: Could not connect to the database: connection to server at \"192.0.2.10\", port "
    "{port} failed: ";

const TlsCase kTlsCases[] = {
    {"RightCertificateIsVerified",
     Certificate::rightHost,
     "{named} sslmode=verify-full sslrootcert={authority}",
     {},
     kReservationGoesThrough},
    {"WrongHostNameIsRefused",
     Certificate::wrongHost,
     "{named} sslmode=verify-full sslrootcert={authority}",
     {},
     kCouldNotConnect + "server certificate for \"elsewhere.office\" (and 1 other name) does not "
                        "match host name \"db.office\"\n"},
    {"WrongAuthorityIsRefused",
     Certificate::rightHost,
     "{named} sslmode=verify-full sslrootcert={other-authority}",
     {},
     kCouldNotConnect + "SSL error: certificate verify failed\n"},
    {"PlainConnectionIsRefused",
     Certificate::rightHost,
     "{named} sslmode=disable",
     {},
     kCouldNotConnect + "FATAL: no pg_hba.conf entry for host \"192.0.2.10\", user \"clerk\", "
                        "database \"agency\", no encryption\n"},
    // Without sslmode, across a network: verify-full. It checks the
    // certificate against the authority, and the host's name too (as
    // verify-ca would not), and it needs a root certificate (as require
    // would not).
    {"DefaultVerifiesTheServer",
     Certificate::rightHost,
     "{address} sslrootcert={authority}",
     {},
     kReservationGoesThrough},
    {"DefaultChecksTheHostName",
     Certificate::wrongHost,
     "{named} sslrootcert={authority}",
     {},
     kCouldNotConnect + "server certificate for \"elsewhere.office\" (and 1 other name) does not "
                        "match host name \"db.office\"\n"},
    {"DefaultNeedsARootCertificate",
     Certificate::rightHost,
     "{address}",
     {},
     "ERROR: There is no root certificate to check the database server's certificate with: "
     "{home}/.postgresql/root.crt does not exist; name one with sslrootcert=FILE in the "
     "connection string, or with PGSSLROOTCERT=FILE\n"},
    // The same for a mode that checks the authority alone, and wherever the
    // library looked for the file: in the account's home where HOME is
    // empty (as where it is unset), in a HOME whose path ends in the
    // account's home, in a HOME that holds control characters.
    {"VerifyCaNeedsARootCertificate",
     Certificate::rightHost,
     "{address} sslmode=verify-ca",
     {},
     "ERROR: There is no root certificate to check the database server's certificate with: "
     "{home}/.postgresql/root.crt does not exist; name one with sslrootcert=FILE in the "
     "connection string, or with PGSSLROOTCERT=FILE\n"},
    {"RootCertificateOfTheAccountsHome",
     Certificate::rightHost,
     "{address}",
     {"HOME="},
     "ERROR: There is no root certificate to check the database server's certificate with: "
     "{account-home}/.postgresql/root.crt does not exist; name one with sslrootcert=FILE in the "
     "connection string, or with PGSSLROOTCERT=FILE\n"},
    {"HomeEndingInTheAccountsHome",
     Certificate::rightHost,
     "{address}",
     {"HOME={home}/elsewhere{account-home}"},
     "ERROR: There is no root certificate to check the database server's certificate with: "
     "{home}/elsewhere{account-home}/.postgresql/root.crt does not exist; name one with "
     "sslrootcert=FILE in the connection string, or with PGSSLROOTCERT=FILE\n"},
    {"ControlCharactersInHome",
     Certificate::rightHost,
     "{address}",
     {"HOME={home}/\x1b]0;owned\x07\x1b[2J"},
     "ERROR: There is no root certificate to check the database server's certificate with: "
     "{home}/?]0;owned??[2J/.postgresql/root.crt does not exist; name one with sslrootcert=FILE "
     "in the connection string, or with PGSSLROOTCERT=FILE\n"},
    // The missing root certificate is said only when that was the failure.
    {"NoServerIsNotAMissingRootCertificate",
     Certificate::rightHost,
     "{closed}",
     {},
     "ERROR: Could not connect to the database: connection to server at \"192.0.2.10\", port "
     "{closed-port} failed: Connection refused Is the server running on that host and accepting "
     "TCP/IP connections?\n"},
    // A mode that the office chose is kept, even one that checks nothing.
    {"ChosenModeIsKept",
     Certificate::wrongHost,
     "{named} sslmode=require",
     {},
     kReservationGoesThrough},
    {"ChosenModeInTheEnvironmentIsKept",
     Certificate::wrongHost,
     "{named}",
     {"PGSSLMODE=require"},
     kReservationGoesThrough},
    // An address alone has no name to check the certificate against: the
    // office names the host (host=NAME hostaddr=ADDRESS) or a mode.
    {"DefaultNeedsTheHostsName",
     Certificate::rightHost,
     "{address-only} sslrootcert={authority}",
     {},
     kCouldNotConnect + "host name must be specified for a verified SSL connection\n"},
    // A host that a connection service names is verified as any other.
    {"DefaultVerifiesTheServicesServer",
     Certificate::rightHost,
     "service=agency",
     {},
     kReservationGoesThrough,
     "[agency]\n{named-lines}\nsslrootcert={authority}\n"},
    {"DefaultChecksTheServicesHostName",
     Certificate::wrongHost,
     "service=agency sslrootcert={authority}",
     {},
     kCouldNotConnect + "server certificate for \"elsewhere.office\" (and 1 other name) does not "
                        "match host name \"db.office\"\n",
     "[agency]\n{named-lines}\n"},
};

class TlsServer : public OwnNetwork, public testing::WithParamInterface<TlsCase> {
 protected:
  void SetUp() override {
    OwnNetwork::SetUp();
    if (IsSkipped()) return;
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    if (const std::optional<std::string> why = TestCertificates::unavailableReason()) {
      GTEST_SKIP() << *why;
    }
    std::string why;
    const std::optional<test_support::PostgresInstallation> installation =
        test_support::findPostgresInstallation(&why);
    ASSERT_TRUE(installation) << why;
    certificates_.emplace(*installation, kServerName, kServerAddress);
    closedPort_ = closedPort();
    const TestCertificates::ServerFiles files = GetParam().certificate == Certificate::rightHost
                                                    ? certificates_->rightHost()
                                                    : certificates_->wrongHost();
    server_.emplace(test_support::PostgresServer::Options{
        .tcp = true,
        .tcpAddress = kServerAddress,
        .clientAuthentication = "local all all trust\n"
                                "hostssl all all 0.0.0.0/0 scram-sha-256\n",
        .moreSettings = "ssl = on\nssl_cert_file = '" + files.certificate.string() +
                        "'\nssl_key_file = '" + files.key.string() + "'\n"});
    // The owner makes the table on the socket; the clerk may use it.
    ASSERT_EQ(runConsole(server_->socketConninfo(), "5 4y\n").exitStatus, 0);
    test_support::execute(server_->socketConninfo(), "GRANT SELECT, UPDATE ON routes TO clerk");
    test_support::execute(server_->socketConninfo(), kClerksKeyRights);
  }

  std::string withValues(const std::string& text) const {
    const std::string port = std::to_string(server_->port());
    const std::string closed = std::to_string(closedPort_);
    const std::string login = " dbname=agency user=clerk password=" + kPassword;
    const std::string named =
        "host=" + kServerName + " hostaddr=" + kServerAddress + " port=" + port + login;
    std::string namedLines = named;
    std::replace(namedLines.begin(), namedLines.end(), ' ', '\n');
    return filledIn(text, {{"named", named},
                           {"named-lines", namedLines},
                           {"address-only", "hostaddr=" + kServerAddress + " port=" + port + login},
                           {"address", "host=" + kServerAddress + " port=" + port + login},
                           {"closed", "host=" + kServerAddress + " port=" + closed + login},
                           {"authority", certificates_->authority().string()},
                           {"other-authority", certificates_->otherAuthority().string()},
                           {"port", port},
                           {"closed-port", closed},
                           {"home", home().string()},
                           {"account-home", accountHome()}});
  }

  static std::string accountHome() {
    const passwd* account = ::getpwuid(::geteuid());
    return account != nullptr ? account->pw_dir : "";
  }

  std::string reservedOnTrainRoute3() {
    return test_support::query(server_->socketConninfo(),
                               "SELECT reserved_a || ' ' || reserved_b || ' ' || reserved_c "
                               "FROM routes WHERE slot = 2")[0][0];
  }

 private:
  std::optional<TestCertificates> certificates_;
  std::optional<test_support::PostgresServer> server_;
  int closedPort_ = 0;
};

TEST_P(TlsServer, ConnectsOnlyToTheServerItCanVerify) {
  const TlsCase& c = GetParam();
  // Where HOME is empty the library looks in this account's own home.
  const bool accountsOwnHome =
      std::find(c.environment.begin(), c.environment.end(), "HOME=") != c.environment.end();
  if (accountsOwnHome && std::filesystem::exists(accountHome() + "/.postgresql/root.crt")) {
    GTEST_SKIP() << "this account has a root certificate of its own";
  }
  if (!c.services.empty()) {
    test_support::writeFile(home() / ".pg_service.conf", withValues(c.services));
  }
  std::vector<std::string> environment;
  for (const std::string& variable : c.environment) environment.push_back(withValues(variable));
  const test_support::RunResult result =
      runConsole(withValues(c.conninfo), kReservation, environment);
  EXPECT_EQ(result.output, withValues(c.output));
  EXPECT_EQ(result.errors, "");
  const bool reserved = c.output == kReservationGoesThrough;
  EXPECT_EQ(result.exitStatus, reserved ? 0 : 1);
  EXPECT_EQ(reservedOnTrainRoute3(), reserved ? "1 0 0" : "0 0 0");
  EXPECT_EQ(result.output.find(kPassword), std::string::npos);
  EXPECT_EQ(result.errors.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsServer, testing::ValuesIn(kTlsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
