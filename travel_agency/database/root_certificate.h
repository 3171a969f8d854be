// The line that tells an operator why a connection that was to check the
// server's certificate failed for want of the root certificate to check
// it with, and how to name one.
#pragma once

#include <optional>
#include <string>

struct pg_conn;

namespace database {

// For a connection that failed: the line, when the library asked to
// verify the server (sslmode verify-ca or verify-full) with no root
// certificate named (neither sslrootcert nor PGSSLROOTCERT), looked for
// its default file, and did not find it. Nothing for any other failure,
// whatever else is missing.
std::optional<std::string> missingRootCertificateLine(pg_conn* failed);

}  // namespace database
