// Elliptic-curve keys, which openssl makes at once; certificates valid
// for two days, which covers any run.
#include "test_certificates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace fixtures {

namespace {

// Builds the files by running the openssl command line inside the fixture's temporary folder. The
// constructor makes the authorities first, because signing a server certificate reads
// authority.crt and authority.key from that folder. A step that fails throws, so a constructed
// object has its whole set of files.
constexpr const char* kOpenssl = "/usr/bin/openssl";

}  // namespace

std::optional<std::string> TestCertificates::unavailableReason() {
  // An openssl that exists but may not be executed counts as missing too.
  if (::access(kOpenssl, X_OK) != 0) return "openssl is not installed (apt-get install openssl)";
  return std::nullopt;
}

TestCertificates::TestCertificates(const test_support::PostgresInstallation& installation,
                                   const std::string& serverName,
                                   const std::string& serverAddress) {
  makeAuthority("authority");
  makeAuthority("other-authority");
  makeServer("right", 1, "DNS:" + serverName + ",IP:" + serverAddress);
  makeServer("wrong", 2, "DNS:elsewhere.office,IP:192.0.2.99");
  // Comes after the last openssl run, so that every file exists when the folder changes hands.
  installation.handOver(folder_.path());
  for (const char* key : {"authority.key", "other-authority.key", "right.key", "wrong.key"}) {
    if (::chmod((folder_ / key).c_str(), 0600) != 0) {
      throw std::runtime_error("cannot make the key private: " + (folder_ / key).string());
    }
  }
}

// The first argument must be the subcommand, which the error names. Relative file names resolve in
// the folder, the command's working directory.
void TestCertificates::openssl(std::vector<std::string> arguments) const {
  test_support::Command command;
  command.arguments = {kOpenssl};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  const test_support::RunResult result = test_support::run(command, folder_.path(), "");
  if (result.exitStatus != 0) {
    throw std::runtime_error("openssl " + arguments.front() + " failed: " + result.errors);
  }
}

void TestCertificates::makeAuthority(const std::string& name) const {
  // Without -nodes openssl would ask for a passphrase; CA:TRUE and keyCertSign let verifiers
  // accept this certificate as an issuer.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", name + ".key", "-out", name + ".crt", "-days", "2", "-subj",
           "/CN=Test " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

void TestCertificates::makeServer(const std::string& name, int serial,
                                  const std::string& subjectNames) const {
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
  test_support::writeFile(folder_ / (name + ".ext"), "subjectAltName=" + subjectNames + "\n");
  // The subject names come from the .ext file at signing, since x509 -req does not by default copy
  // extensions from the request.
  openssl({"x509", "-req", "-in", name + ".csr", "-CA", "authority.crt", "-CAkey", "authority.key",
           "-set_serial", std::to_string(serial), "-days", "2", "-extfile", name + ".ext", "-out",
           name + ".crt"});
}

}  // namespace fixtures
