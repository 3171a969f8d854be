// One connection per call: the tests' checks must not share a session
// with, or keep locks against, the program under test; a Session only where
// a test means to.
#include "postgres_client.h"

#include <libpq-fe.h>

#include <memory>

namespace test_support {

namespace {

// Runs SQL over libpq and turns the answers into rows of strings. The free functions open a
// connection through connect() for one call, and the unique_ptr aliases close it on return or
// throw; a Session keeps one connection from constructor to destructor. An executed result goes
// through check() first, which throws before its fields are read. canConnect() turns the
// PostgresError of connect() into false.
struct ConnectionFinisher {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionFinisher>;
using Result = std::unique_ptr<PGresult, ResultClearer>;

// Never waits for ever on a server that the test stopped.
Connection connect(const std::string& conninfo) {
  // The arrays pair up by index and end at the null keyword. Later entries win in libpq, so the
  // timeout has to stand before dbname: a conninfo with connect_timeout=3 waits 3 seconds, not 10.
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"10", conninfo.c_str(), nullptr};
  // expand_dbname: the conninfo's own settings override the timeout.
  Connection connection(PQconnectdbParams(keywords, values, 1));
  if (connection == nullptr) throw PostgresError("libpq could not allocate a connection");
  if (PQstatus(connection.get()) != CONNECTION_OK)
    throw PostgresError("cannot connect: " + std::string(PQerrorMessage(connection.get())));
  return connection;
}

Rows rowsOf(const PGresult* result) {
  Rows rows;
  for (int row = 0; row < PQntuples(result); ++row) {
    std::vector<std::string>& fields = rows.emplace_back();
    for (int column = 0; column < PQnfields(result); ++column)
      fields.emplace_back(PQgetvalue(result, row, column));
  }
  return rows;
}

// A null result, which libpq gives when out of memory, has the status PGRES_FATAL_ERROR and so
// throws too.
void check(PGconn* connection, const PGresult* result, const std::string& sql) {
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  throw PostgresError("\"" + sql + "\" failed: " + PQerrorMessage(connection));
}

}  // namespace

Rows query(const std::string& conninfo, const std::string& sql) {
  Connection connection = connect(conninfo);
  Result result(PQexec(connection.get(), sql.c_str()));
  check(connection.get(), result.get(), sql);
  return rowsOf(result.get());
}

void execute(const std::string& conninfo, const std::string& sql) { query(conninfo, sql); }

// Counts the backends that were gone within 10000 ms of the signal. Its own backend is left out,
// since conninfo may name the same database.
int terminateBackends(const std::string& conninfo, const std::string& database) {
  Connection connection = connect(conninfo);
  const std::string sql =
      "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
      "WHERE datname = $1 AND pid <> pg_backend_pid()";
  const char* parameters[] = {database.c_str()};
  Result result(
      PQexecParams(connection.get(), sql.c_str(), 1, nullptr, parameters, nullptr, nullptr, 0));
  check(connection.get(), result.get(), sql);
  return std::stoi(PQgetvalue(result.get(), 0, 0));
}

bool canConnect(const std::string& conninfo, std::string* message) {
  try {
    connect(conninfo);
    return true;
  } catch (const PostgresError& error) {
    if (message != nullptr) *message = error.what();
    return false;
  }
}

// release() hands the connection to the raw member, which the destructor finishes; when connect()
// throws there is no Session to destroy.
Session::Session(const std::string& conninfo) : connection_(connect(conninfo).release()) {}

Session::~Session() { PQfinish(connection_); }

Rows Session::query(const std::string& sql) {
  Result result(PQexec(connection_, sql.c_str()));
  check(connection_, result.get(), sql);
  return rowsOf(result.get());
}

}  // namespace test_support
