// What the tests of the console across a network share: the test's own
// network namespace, with an address on its loopback device that is not a
// loopback address, and a console that starts there as an office's would.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "network_namespace.h"

namespace fixtures {

// The database server's name, as its certificate gives it, and its address
// in the namespace (TEST-NET-1, which is nowhere else).
inline const std::string kServerName = "db.office";
inline const std::string kServerAddress = "192.0.2.10";
inline const std::string kPassword = test_support::PostgresServer::kPassword;

inline const std::string kReservation = "1 1 3 A\n4y\n";
inline const std::string kReservationGoesThrough =
    kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput;

// Each {name} in the text replaced by its value.
inline std::string filledIn(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// A port on the server's address that nothing listens on now.
inline int closedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  const bool bound =
      probe >= 0 && ::inet_pton(AF_INET, kServerAddress.c_str(), &address.sin_addr) == 1 &&
      ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (probe >= 0) ::close(probe);
  if (!bound) throw std::runtime_error("cannot bind to " + kServerAddress);
  return ntohs(address.sin_port);
}

// The test's own network, with the server's address on its loopback
// device, and a console that starts as an office's would: its home an
// empty folder, so that no ~/.postgresql of this machine is read, no
// password file, and none of the library's variables that decide TLS or
// the host, whatever the test process was started with.
class OwnNetwork : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = test_support::ownNetworkUnavailable()) {
      GTEST_SKIP() << *why;
    }
    // Once for the process: the address stays until its namespace goes.
    static const bool addressAdded = [] {
      test_support::addLoopbackAddress(kServerAddress + "/32");
      return true;
    }();
    ASSERT_TRUE(addressAdded);
    for (const char* name : {"PGSSLMODE", "PGREQUIRESSL", "PGSSLROOTCERT", "PGSSLCERT", "PGSSLKEY",
                             "PGHOST", "PGHOSTADDR", "PGSERVICE", "PGPASSWORD"}) {
      ::unsetenv(name);
    }
  }

  test_support::RunResult runConsole(const std::string& conninfo, const std::string& input,
                                     std::vector<std::string> environment = {}) {
    test_support::Command command = travelAgencyOn(conninfo);
    command.environment = std::move(environment);
    // A variable that the test gives replaces the office's.
    for (std::string& variable : officeEnvironment()) {
      const std::string name = variable.substr(0, variable.find('=') + 1);
      if (std::none_of(command.environment.begin(), command.environment.end(),
                       [&](const std::string& given) { return given.starts_with(name); })) {
        command.environment.push_back(std::move(variable));
      }
    }
    return test_support::run(command, directory_.path(), input);
  }

  // What a console here starts with besides the command's own variables.
  std::vector<std::string> officeEnvironment() const {
    return {"HOME=" + home_.path().string(), "PGPASSFILE=" + (home_ / "no-password-file").string()};
  }

  const std::filesystem::path& home() const { return home_.path(); }

 private:
  test_support::TemporaryDirectory home_;
  test_support::TemporaryDirectory directory_;
};

}  // namespace fixtures
