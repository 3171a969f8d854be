// A test process that does not read the invoking account's database
// settings: the tests' servers, consoles and own connections meet only
// what a test gives them.
#pragma once

#include <filesystem>

namespace test_support {

// Removes every PG* and PSQL* variable from this process's environment
// (PGHOST, PGUSER, PGSSLMODE, PGPASSFILE, PGSERVICE, PSQLRC, ...), and
// points HOME and PGSYSCONFDIR at an empty folder of the process's own, so
// that neither libpq in this process nor any program it starts reads the
// account's ~/.pgpass, ~/.pg_service.conf, ~/.postgresql/root.crt,
// ~/.psqlrc or the machine's pg_service.conf. A test that wants one of
// them puts it into its program's environment itself. Call it first in
// main, before any thread starts: the environment is not thread-safe.
// Calling it again does nothing.
void isolateFromInvokingAccount();

// The empty home folder given to this process; removed at its exit.
const std::filesystem::path& privateHome();

}  // namespace test_support
