// Certificates for one test, made with openssl in a folder of their own:
// an authority that signs two server certificates, one for the server's
// name and address and one for another host, and a second authority that
// signs neither. The folder and everything in it belong to the server's
// account, the keys readable by it alone, as the server demands of its key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "postgres_installation.h"
#include "process.h"

namespace fixtures {

class TestCertificates {
 public:
  struct ServerFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  // Why certificates cannot be made here (no openssl), for GTEST_SKIP().
  static std::optional<std::string> unavailableReason();

  // The right host's certificate names both (DNS and IP subject names).
  TestCertificates(const test_support::PostgresInstallation& installation,
                   const std::string& serverName, const std::string& serverAddress);

  std::filesystem::path authority() const { return folder_ / "authority.crt"; }
  std::filesystem::path otherAuthority() const { return folder_ / "other-authority.crt"; }
  ServerFiles rightHost() const { return {folder_ / "right.crt", folder_ / "right.key"}; }
  ServerFiles wrongHost() const { return {folder_ / "wrong.crt", folder_ / "wrong.key"}; }

 private:
  void openssl(std::vector<std::string> arguments) const;
  void makeAuthority(const std::string& name) const;
  void makeServer(const std::string& name, int serial, const std::string& subjectNames) const;

  test_support::TemporaryDirectory folder_;
};

}  // namespace fixtures
