// The connection and its batches, on the database server's client library.
#include "database_connection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "root_certificate.h"
#include "terminal_text.h"
#include "tls_default.h"

namespace database {

Result::~Result() { PQclear(result_); }

Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

int Result::rowCount() const { return PQntuples(result_); }
int Result::columnCount() const { return PQnfields(result_); }
bool Result::isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
std::string Result::text(int row, int column) const {
  return std::string(PQgetvalue(result_, row, column),
                     std::size_t(PQgetlength(result_, row, column)));
}
std::string Result::commandStatus() const { return PQcmdStatus(result_); }
long long Result::affectedRows() const {
  const char* count = PQcmdTuples(result_);
  return *count == '\0' ? -1 : std::atoll(count);
}

std::string foldedToOneLine(const std::string& message) {
  return terminal_text::printableLine(message);
}

namespace {

// The server's notices (such as "relation already exists, skipping") are
// not the operator's business, and never reach the console. One is kept:
// the warning that the commit was not confirmed (batch_ending.h).
void receiveNotice(void* notices, const PGresult* notice) {
  if (tellsCommittedHereOnly(PQresultErrorField(notice, PG_DIAG_SQLSTATE),
                             PQresultErrorField(notice, PG_DIAG_SOURCE_FILE))) {
    static_cast<Connection::Notices*>(notices)->committedHereOnly = true;
  }
}

// True when the text is parsed by the library as a list of settings or a
// URI rather than taken as a bare database name.
bool isConnectionString(const std::string& conninfo) {
  return conninfo.find('=') != std::string::npos || conninfo.starts_with("postgresql://") ||
         conninfo.starts_with("postgres://");
}

// Defaults that the connection string and the environment may override:
// they are given before the connection string, which the library expands
// over them. Every wait on the network has an end that is set here, not
// the kernel's: TCP alone retransmits unacknowledged data for about
// fifteen minutes, and its keepalives do not run while data is
// unacknowledged.
//   connect_timeout     a connection that is not made in 10 s is not made.
//   tcp_user_timeout    data that the server has not acknowledged within
//                       10 s ends the connection: a request lost on its way.
//   keepalives_*        a probe after 5 s of silence, every 5 s: an answer
//                       lost on its way ends the connection when the probes
//                       go unanswered, 10 s after the server was last heard
//                       (with tcp_user_timeout; 20 s without it).
// So a command sees within about 10 s that the network broke under it;
// how long it then goes on trying to connect again is its bound
// (command_wait.h), each try bounded by connect_timeout.
struct Defaults {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
};

Defaults connectionDefaults() {
  Defaults defaults;
  const auto add = [&](const char* keyword, const char* value) {
    defaults.keywords.push_back(keyword);
    defaults.values.push_back(value);
  };
  // A setting given here would hide the library's environment variable.
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) add("connect_timeout", "10");
  add("fallback_application_name", "travel_agency");
  add("tcp_user_timeout", "10000");
  add("keepalives", "1");
  add("keepalives_idle", "5");
  add("keepalives_interval", "5");
  add("keepalives_count", "3");
  return defaults;
}

// The server's end of the same bounds, set by the session for itself (no
// special right is needed). A console that the network cut off must not
// keep a route's row locked for another office: the server ends its
// session, and so its transaction, once it has not heard from the console
// for about 10 s (its keepalives and tcp_user_timeout, on TCP; over a Unix
// socket the peer's end is always seen at once). A transaction that stays
// open between two batches is never this console's doing, since every
// transaction is sent whole in one batch: idle_in_transaction_session_timeout
// ends such a one after 10 s.
const database::Statement kSessionBounds[] = {
    {"SET idle_in_transaction_session_timeout = 10000", {}},
    {"SET tcp_user_timeout = 10000", {}},
    {"SET tcp_keepalives_idle = 5", {}},
    {"SET tcp_keepalives_interval = 5", {}},
    {"SET tcp_keepalives_count = 3", {}},
};

std::string connectionFailure(PGconn* connection) {
  if (std::optional<std::string> line = missingRootCertificateLine(connection)) return *line;
  const std::string reason = foldedToOneLine(PQerrorMessage(connection));
  if (PQconnectionNeedsPassword(connection)) {
    return "ERROR: The database asked for a password, and none was given";
  }
  if (PQconnectionUsedPassword(connection)) {
    return "ERROR: The database refused the login: " + reason;
  }
  return "ERROR: Could not connect to the database: " + reason;
}

}  // namespace

std::variant<Connection, std::string> Connection::open(const std::string& conninfo,
                                                       std::chrono::seconds waitBound) {
  // The library's message for a string it cannot parse quotes the string,
  // which may hold a password: only this is said of it.
  if (isConnectionString(conninfo)) {
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    if (parsed == nullptr) return std::string("ERROR: The database connection string is not valid");
    PQconninfoFree(parsed);
  }
  Defaults defaults = connectionDefaults();
  if (verifiedTlsByDefault(conninfo)) {
    defaults.keywords.push_back("sslmode");
    defaults.values.push_back("verify-full");
  }
  defaults.keywords.push_back("dbname");
  defaults.values.push_back(conninfo.c_str());
  defaults.keywords.push_back(nullptr);
  defaults.values.push_back(nullptr);
  PGconn* connection = PQconnectdbParams(defaults.keywords.data(), defaults.values.data(),
                                         /*expand_dbname=*/1);
  if (connection == nullptr)
    return std::string("ERROR: Could not connect to the database: out of memory");
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string failure = connectionFailure(connection);
    PQfinish(connection);
    return failure;
  }
  Connection opened(connection, waitBound);
  const BatchOutcome bounded = opened.run(kSessionBounds);
  if (!bounded.succeeded()) {
    return std::string("ERROR: Could not connect to the database: ") + bounded.message;
  }
  return opened;
}

Connection::Connection(pg_conn* connection, std::chrono::seconds waitBound)
    : connection_(connection), waitBound_(waitBound), notices_(std::make_unique<Notices>()) {
  // Kept by the connection through every reset.
  PQsetNoticeReceiver(connection_, receiveNotice, notices_.get());
}

Connection::~Connection() { PQfinish(connection_); }

bool Connection::broken() const { return PQstatus(connection_) != CONNECTION_OK; }

bool Connection::brokenBeforeSending() {
  // Its last words and the end of the connection may come apart: read
  // while there is something to read, a few times at most.
  for (int reads = 0; reads < 4 && !broken(); ++reads) {
    pollfd readable{PQsocket(connection_), POLLIN, 0};
    if (::poll(&readable, 1, 0) <= 0 || PQconsumeInput(connection_) == 0) break;
  }
  return broken();
}

namespace {

// Each host's try is given up after connect_timeout, as the library's own
// blocking connect gives it up; its value as the connection has it, where
// it is set (the library takes less than 2 s as 2 s).
std::chrono::seconds hostTryBound(PGconn* connection) {
  std::chrono::seconds bound{0};
  PQconninfoOption* options = PQconninfo(connection);
  if (options == nullptr) return bound;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val != nullptr) {
      const int seconds = std::atoi(option->val);
      if (seconds > 0) bound = std::chrono::seconds(std::max(seconds, 2));
    }
  }
  PQconninfoFree(options);
  return bound;
}

}  // namespace

// The library's non-blocking reset, in a poll loop of this console's: no
// try runs past the bound, and the waiting lines come from here. A host
// that has not answered within connect_timeout has its socket shut, which
// the library takes as that host's failure: it goes on to the next.
bool Connection::reconnectOnce(CommandWait& wait, Clock::time_point waitedSince) {
  prepared_.clear();  // a new session knows none
  if (PQresetStart(connection_) != 1) return false;
  const std::chrono::seconds hostBound = hostTryBound(connection_);
  int socket = PQsocket(connection_);
  auto hostSince = Clock::now();
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) return false;
    const auto now = Clock::now();
    // Given up where it stands: the connection reads as broken.
    if (now >= wait.end()) return false;
    if (PQsocket(connection_) != socket) {
      socket = PQsocket(connection_);
      hostSince = now;
    }
    auto until = wait.end();
    if (hostBound.count() > 0) {
      if (now >= hostSince + hostBound) {
        ::shutdown(socket, SHUT_RDWR);
        hostSince = now;
      }
      until = std::min(until, hostSince + hostBound);
    }
    if (now - waitedSince >= kUntoldWait) {
      wait.tell(Awaited::connection);
      until = std::min(until, now + wait.untilNextLine());
    } else {
      until = std::min(until, waitedSince + kUntoldWait);
    }
    const int timeout =
        int(std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, Clock::duration{}))
                .count());
    pollfd ready{socket, short(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int count = ::poll(&ready, 1, timeout);
    if (count < 0 && errno != EINTR) return false;
    // The library is asked again only once its socket is ready: before,
    // it would take a connection under way for one made.
    if (count > 0) polling = PQresetPoll(connection_);
  }
  return run(kSessionBounds, wait).succeeded();
}

bool Connection::reconnect(CommandWait& wait) {
  const auto waitedSince = Clock::now();
  for (int again = 1; !reconnectOnce(wait, waitedSince); ++again) {
    if (!wait.pauseBeforeTry(again, Awaited::connection, waitedSince)) return false;
  }
  return true;
}

bool Connection::reconnect() {
  CommandWait wait(waitBound_);
  return reconnect(wait);
}

std::string Connection::lastError() const { return foldedToOneLine(PQerrorMessage(connection_)); }

namespace {

// Asks the server to cancel what the session is running, without waiting:
// the request goes on a connection of its own, which across a broken
// network may take minutes to fail, while the session's own bounds end the
// wait for its answer. False where the request could not be sent: no
// thread could be made for it (a user at its process limit).
bool cancelInBackground(PGconn* connection) {
  PGcancel* cancel = PQgetCancel(connection);
  if (cancel == nullptr) return false;
  try {
    std::thread([cancel] {
      char ignored[256];
      PQcancel(cancel, ignored, sizeof ignored);
      PQfreeCancel(cancel);
    }).detach();
  } catch (const std::system_error&) {
    PQfreeCancel(cancel);
    return false;
  }
  return true;
}

}  // namespace

void Connection::noteFailure(BatchOutcome& outcome, const PGresult* result) {
  if (outcome.failed()) return;
  outcome.ending = BatchEnding::connectionLost;  // until the whole batch is read
  failure_ = {};
  if (result != nullptr) {
    const auto field = [result](int code) {
      const char* value = PQresultErrorField(result, code);
      return std::string(value ? value : "");
    };
    failure_ = {field(PG_DIAG_SQLSTATE), field(PG_DIAG_TABLE_NAME), field(PG_DIAG_COLUMN_NAME)};
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    outcome.message = foldedToOneLine(primary ? primary : PQresultErrorMessage(result));
  }
  if (outcome.message.empty()) outcome.message = foldedToOneLine(PQerrorMessage(connection_));
}

void Connection::awaitResult(std::chrono::steady_clock::time_point sentAt, CommandWait& wait,
                             Awaited awaited, bool& cancelSent) {
  using std::chrono::steady_clock;
  const auto giveUpAt = wait.end() + kCancelAnswerBound;
  while (PQisBusy(connection_) && !broken()) {
    const auto now = steady_clock::now();
    if (!cancelSent && now >= wait.end()) {
      cancelSent = true;
      // Without a cancel, the session is given up at once.
      if (!cancelInBackground(connection_)) {
        closeSession();
        break;
      }
    }
    // A server that ignores the cancel is given up: the connection is
    // closed, and the batch is reported as lost with it.
    if (now >= giveUpAt) {
      closeSession();
      break;
    }
    auto left = (cancelSent ? giveUpAt : wait.end()) - now;
    if (now - sentAt >= kUntoldWait) {
      wait.tell(awaited);
      left = std::min(left, wait.untilNextLine());
    } else {
      left = std::min(left, sentAt + kUntoldWait - now);
    }
    const int timeout = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    pollfd readable{PQsocket(connection_), POLLIN, 0};
    const int ready = ::poll(&readable, 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && PQconsumeInput(connection_) == 0) break;
  }
}

// Sent in the library's pipeline mode: the statements and a sync point go
// out together (send); then every statement's result is read, each ended
// by a null result, and the sync point's last (collect).
BatchOutcome Connection::run(std::span<const Statement> statements) {
  CommandWait wait(waitBound_);
  return run(statements, wait);
}

BatchOutcome Connection::run(std::span<const Statement> statements, CommandWait& wait,
                             Awaited awaited) {
  BatchOutcome outcome;
  notices_->committedHereOnly = false;
  std::vector<Sent> sent;
  if (!send(statements, sent)) {
    noteFailure(outcome, nullptr);
    // What was queued has no sync point to end its answers, and a later
    // batch would read them as its own; only the end of the session ends
    // what the server may have begun. Where nothing was queued, the
    // connection stays usable, and the library's refusal is the batch's.
    if (!broken() && (!sent.empty() || PQexitPipelineMode(connection_) != 1)) closeSession();
    outcome.ending = broken() ? BatchEnding::connectionLost : BatchEnding::refused;
    return outcome;
  }
  const bool cancelSent = collect(sent, wait, awaited, outcome);
  if (outcome.failed()) outcome.ending = endingOfFailure(failure_, cancelSent);
  if (outcome.ending == BatchEnding::cancelledAtBound) {
    outcome.message = "the database server did not answer within " +
                      std::to_string(wait.bound().count()) + " seconds";
  }
  bool lost = broken() || outcome.ending == BatchEnding::connectionLost;
  // Every answer up to the sync point has been read, or the session ends.
  if (!lost && PQexitPipelineMode(connection_) != 1) closeSession();
  if (broken()) lost = true;
  if (lost) {
    noteFailure(outcome, nullptr);
    outcome.ending = BatchEnding::connectionLost;
  } else if (outcome.succeeded() && notices_->committedHereOnly) {
    // Only the server's word tells it: a cancel of this console's that
    // came after the commit was confirmed, or on a server that waits for
    // no standby, leaves an ordinary success.
    outcome.ending = BatchEnding::committedHereOnly;
  }
  return outcome;
}

bool Connection::send(std::span<const Statement> statements, std::vector<Sent>& sent) {
  if (PQenterPipelineMode(connection_) != 1) return false;
  for (const Statement& statement : statements) {
    std::vector<const char*> values;
    values.reserve(statement.parameters.size());
    for (const std::string& parameter : statement.parameters) values.push_back(parameter.c_str());
    const int count = int(values.size());
    if (statement.preparedName == nullptr) {
      if (PQsendQueryParams(connection_, statement.sql, count, nullptr, values.data(), nullptr,
                            nullptr, 0) != 1)
        return false;
    } else {
      if (!prepared_.contains(statement.preparedName)) {
        if (PQsendPrepare(connection_, statement.preparedName, statement.sql, count, nullptr) != 1)
          return false;
        sent.push_back({true, statement.preparedName});
      }
      if (PQsendQueryPrepared(connection_, statement.preparedName, count, values.data(), nullptr,
                              nullptr, 0) != 1)
        return false;
    }
    sent.push_back({false, statement.preparedName});
  }
  return PQpipelineSync(connection_) == 1;
}

// Each wait for the server ends (awaitResult); a PQgetResult after it
// returns without blocking. The sync point commits what the statements
// did: where the server refuses that commit (a deferred constraint, a
// serialization failure), its error comes first and the sync point after
// it, and the error is the batch's answer. An answer that does not fit
// what was sent ends the session: answers can then no longer be told
// apart.
bool Connection::collect(const std::vector<Sent>& sent, CommandWait& wait, Awaited awaited,
                         BatchOutcome& outcome) {
  const auto sentAt = std::chrono::steady_clock::now();
  bool cancelSent = false;
  const auto nextResult = [&] {
    awaitResult(sentAt, wait, awaited, cancelSent);
    return PQgetResult(connection_);
  };
  for (const Sent& item : sent) {
    if (broken()) return cancelSent;
    PGresult* first = nextResult();
    if (first == nullptr) {
      noteFailure(outcome, nullptr);
      closeSession();
      return cancelSent;
    }
    Result result(first);
    while (PGresult* more = PQgetResult(connection_)) PQclear(more);
    switch (PQresultStatus(first)) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        if (item.preparation) {
          prepared_.insert(item.name);
        } else if (!outcome.failed()) {
          outcome.results.push_back(std::move(result));
        }
        break;
      case PGRES_PIPELINE_ABORTED:
        noteFailure(outcome, nullptr);
        break;
      default:
        noteFailure(outcome, first);
        break;
    }
  }
  if (broken()) return cancelSent;
  PGresult* last = nextResult();
  if (last != nullptr && PQresultStatus(last) == PGRES_FATAL_ERROR) {
    noteFailure(outcome, last);
    PQclear(last);
    // The error's own end, then the sync point.
    last = nextResult();
    if (last == nullptr && !broken()) last = nextResult();
  }
  const bool sync = last != nullptr && PQresultStatus(last) == PGRES_PIPELINE_SYNC;
  if (!sync) {
    noteFailure(outcome, last);
    closeSession();
  }
  PQclear(last);
  return cancelSent;
}

void Connection::closeSession() {
  ::shutdown(PQsocket(connection_), SHUT_RDWR);
  PQconsumeInput(connection_);
}

}  // namespace database
