// SQL for the tests' own checks and set-up, over libpq. Every error throws
// PostgresError with the server's message, which fails the test that ran it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;

namespace test_support {

class PostgresError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Rows = std::vector<std::vector<std::string>>;

// Runs the statements (several may be given, separated by semicolons) on a
// connection of its own and gives the last one's rows as text; NULL is "".
Rows query(const std::string& conninfo, const std::string& sql);
void execute(const std::string& conninfo, const std::string& sql);

// Ends every other session connected to the database, waiting until each
// has gone; gives how many there were.
int terminateBackends(const std::string& conninfo, const std::string& database);

// Whether a connection with these options is accepted; the server's
// message in *message when it is not.
bool canConnect(const std::string& conninfo, std::string* message = nullptr);

// A session of the test's own that stays open, for a test that holds a
// transaction, and the locks it took, against the program under test on
// purpose: they last until the session ends them or is destroyed.
class Session {
 public:
  explicit Session(const std::string& conninfo);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Rows query(const std::string& sql);
  void execute(const std::string& sql) { query(sql); }

 private:
  pg_conn* connection_;
};

}  // namespace test_support
