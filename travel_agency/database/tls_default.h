// Whether the console asks for TLS with the server's certificate checked
// (sslmode=verify-full) on a connection whose string does not say. Offices
// reach the shared database across networks that others can see and
// answer on; a password must not go to whoever answers there. Where the
// connection string, the connection service it names (or PGSERVICE names)
// or the library's environment names a mode, the office has chosen it,
// and that mode applies.
#pragma once

#include <string>

namespace database {

// True when neither the connection string, its service nor the environment
// sets sslmode, and the connection would reach a server across a network:
// some host that the string names, or the service where the string names
// none, or the environment where neither does, is neither a Unix socket
// nor a loopback address. True as well for a service whose settings cannot
// be told (connection_service.h). A string that the library cannot parse
// is taken as a bare database name.
bool verifiedTlsByDefault(const std::string& conninfo);

}  // namespace database
