// The settings that a connection service gives: a section of a service
// file, named by service=NAME in the connection string or by PGSERVICE,
// which fills in what the string leaves out before the environment does.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace database {

// A service's settings by keyword, each as its first line in the section
// gives it.
using ServiceSettings = std::map<std::string, std::string>;

// The service's section as the library finds it: in the user's file
// (PGSERVICEFILE when it is set, else .pg_service.conf in the library's
// home folder, home_folders.h), and where that has no such section or does
// not exist, in pg_service.conf in
// PGSYSCONFDIR or the library's own configuration folder. Nothing when it
// cannot be told what the library would use: no file has the section, a
// file that exists cannot be read, a line of the section is one the
// library refuses, or the section looks its settings up in a directory
// (an ldap line). The library then refuses the connection itself, or
// takes settings that were not read here.
std::optional<ServiceSettings> serviceSettings(const std::string& service);

}  // namespace database
