// The connection string read by the library's own parser, the service
// files and the environment as the library reads them, and the hosts as
// the library counts them.
#include "tls_default.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "connection_service.h"

namespace database {

namespace {

// The settings that decide it, as the string gives them: a setting it
// names, even empty, hides the service's and the environment's.
struct Settings {
  std::optional<std::string> sslmode;
  std::optional<std::string> host;
  std::optional<std::string> hostaddr;
  std::optional<std::string> service;
};

// A bare database name, or a string that open() refuses, sets nothing.
Settings settingsOf(const std::string& conninfo) {
  Settings settings;
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
      PQconninfoParse(conninfo.c_str(), &error), PQconninfoFree);
  PQfreemem(error);  // it may quote the string, which may hold a password
  if (!parsed) return settings;
  for (const PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "sslmode") settings.sslmode = option->val;
    if (keyword == "host") settings.host = option->val;
    if (keyword == "hostaddr") settings.hostaddr = option->val;
    if (keyword == "service") settings.service = option->val;
  }
  return settings;
}

// What the string leaves out, filled in from the service.
Settings filledInFrom(Settings settings, const ServiceSettings& service) {
  const auto fill = [&](std::optional<std::string>& setting, const char* keyword) {
    const auto given = service.find(keyword);
    if (!setting && given != service.end()) setting = given->second;
  };
  fill(settings.sslmode, "sslmode");
  fill(settings.host, "host");
  fill(settings.hostaddr, "hostaddr");
  return settings;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The library takes sslmode from PGSSLMODE, and failing that "require"
// from the old PGREQUIRESSL when that starts with 1.
bool environmentSetsSslMode() {
  const std::optional<std::string> requireSsl = environment("PGREQUIRESSL");
  return environment("PGSSLMODE") || (requireSsl && requireSsl->starts_with('1'));
}

// The library splits a host list at every comma, and keeps the blanks.
std::vector<std::string> listOf(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

bool isLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// A name is looked up, and only "localhost" is known to stay on this
// machine; any other name, and any address written otherwise than in the
// usual numeric forms, counts as a network's.
bool isLoopbackName(const std::string& name) {
  return ::strcasecmp(name.c_str(), "localhost") == 0 || isLoopbackAddress(name);
}

// As the library counts them: one entry for each hostaddr when any is
// given, else one for each host, else the default socket; an entry's
// hostaddr, when it has one, is the address connected to, its host then
// only the name that the certificate must carry. A host that is empty,
// starts with '/' (a socket folder) or '@' (an abstract socket) is a Unix
// socket.
bool reachesAcrossNetwork(const std::string& host, const std::string& hostaddr) {
  const std::vector<std::string> hosts = listOf(host);
  const std::vector<std::string> addresses = listOf(hostaddr);
  const std::size_t entries = hostaddr.empty() ? hosts.size() : addresses.size();
  for (std::size_t k = 0; k < entries; ++k) {
    const std::string address = hostaddr.empty() ? "" : addresses[k];
    const std::string name = k < hosts.size() ? hosts[k] : "";
    if (!address.empty()) {
      if (!isLoopbackAddress(address)) return true;
    } else if (!name.empty() && name[0] != '/' && name[0] != '@' && !isLoopbackName(name)) {
      return true;
    }
  }
  return false;
}

// The hosts of the string and the service, each falling back to its own
// variable, as in the library.
bool verifiedWith(const Settings& settings) {
  if (settings.sslmode) return false;
  const std::string host = settings.host ? *settings.host : environment("PGHOST").value_or("");
  const std::string hostaddr =
      settings.hostaddr ? *settings.hostaddr : environment("PGHOSTADDR").value_or("");
  return reachesAcrossNetwork(host, hostaddr);
}

}  // namespace

bool verifiedTlsByDefault(const std::string& conninfo) {
  const Settings settings = settingsOf(conninfo);
  // The service's mode comes before the environment's: a mode either way.
  if (settings.sslmode || environmentSetsSslMode()) return false;
  const std::optional<std::string> service =
      settings.service ? settings.service : environment("PGSERVICE");
  if (!service) return verifiedWith(settings);
  // Where the service cannot be told, the library refuses it itself (with
  // its own line), or connects verified.
  const std::optional<ServiceSettings> given = serviceSettings(*service);
  return !given || verifiedWith(filledInFrom(settings, *given));
}

}  // namespace database
