// The service files read line by line as the library (libpq 15) reads
// them: white space around a line ignored, '#' starting a comment, a
// section from a line "[NAME]" (anything after the ']' ignored) to the
// next line that starts with '[', and in it "keyword=value" with nothing
// trimmed around the '='. The first section of the name counts, in the
// first file that has one; an earlier line of a keyword wins.
#include "connection_service.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "home_folders.h"

namespace database {

namespace {

// Where the library looks for the system-wide file without PGSYSCONFDIR:
// its build's configuration folder, as pg_config tells it.
#ifdef LIBPQ_SYSCONFDIR
constexpr const char* kLibrarySystemFolder = LIBPQ_SYSCONFDIR;
#else
constexpr const char* kLibrarySystemFolder = nullptr;
#endif

enum class Found { noSection, section, unknown };

bool exists(const std::string& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0;
}

std::string trimmed(const std::string& line) {
  const char* const space = " \t\n\v\f\r";
  const std::size_t first = line.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(space) - first + 1);
}

// A file that does not exist has no section: the library goes on to the
// next one.
Found readSection(const std::string& file, const std::string& service, ServiceSettings& settings) {
  if (file.empty() || !exists(file)) return Found::noSection;
  std::ifstream in(file);
  if (!in) return Found::unknown;
  bool inSection = false;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (inSection) return Found::section;
      inSection = line.compare(1, service.size(), service) == 0 &&
                  line.size() > service.size() + 1 && line[service.size() + 1] == ']';
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = line.find('=');
    if (line.starts_with("ldap") || equals == std::string::npos) return Found::unknown;
    const std::string keyword = line.substr(0, equals);
    if (keyword == "service") return Found::unknown;  // refused: services do not nest
    settings.emplace(keyword, line.substr(equals + 1));
  }
  if (in.bad()) return Found::unknown;
  return inSection ? Found::section : Found::noSection;
}

// An empty name: there is none.
std::string userServiceFile() {
  if (const char* named = std::getenv("PGSERVICEFILE")) return named;
  const std::optional<std::string> home = libraryHomeFolder();
  return home ? *home + "/.pg_service.conf" : "";
}

}  // namespace

std::optional<ServiceSettings> serviceSettings(const std::string& service) {
  ServiceSettings settings;
  switch (readSection(userServiceFile(), service, settings)) {
    case Found::section:
      return settings;
    case Found::unknown:
      return std::nullopt;
    case Found::noSection:
      break;
  }
  const char* folder = std::getenv("PGSYSCONFDIR");
  if (folder == nullptr) folder = kLibrarySystemFolder;
  if (folder == nullptr) return std::nullopt;
  if (readSection(std::string(folder) + "/pg_service.conf", service, settings) != Found::section) {
    return std::nullopt;
  }
  return settings;
}

}  // namespace database
