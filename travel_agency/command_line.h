// travel_agency's options: none for the console on the reservation file,
// --database for the console on a shared database, and the two transfers
// between a reservation file and a database.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace command_line {

// The bound on one command's waits for the database (--timeout), the one
// home of its range and default: the usage text below, the manual page
// and the docs say the same, which a test checks.
//
// The default: a failover manager at its default settings gives the
// standby the primary's place about 50 s after the primary's machine was
// lost; the console notices a lost connection up to 10 s late (its
// keepalives and tcp_user_timeout), and a connection try to the lost
// machine that is under way when the new primary comes up runs on for up
// to 10 s more (connect_timeout): 70 s. 90 s leaves 20 s for a slower
// promotion and for the settling of the change that was in flight. A
// bound of more than 10 s also lets an office that waits behind the row
// lock of a console that the network cut off get the row, once the
// server has ended that console's session (about 10 s), rather than
// cancel its own change; a shorter one, which the range allows, gives
// that up.
//
// The longest: a key that a console has not settled within an hour of
// writing it is never settled, so the day after which the database store
// removes a console's row of keys (console_keys.h) outlasts every bound.
inline constexpr std::chrono::seconds kShortestWaitBound{1};
inline constexpr std::chrono::seconds kLongestWaitBound{3600};
inline constexpr std::chrono::seconds kDefaultWaitBound{90};

struct Options {
  enum class Action {
    dialogue,    // the console
    help,        // the usage text on standard output
    version,     // the version on standard output
    importFile,  // a reservation file copied into an empty database
    exportFile,  // the database written out as a reservation file
  };
  Action action = Action::dialogue;
  // The connection string or URI as given; it may hold a password, so it is
  // only ever handed to the database's connect call.
  std::optional<std::string> conninfo;
  std::string transferFile;  // for the import and the export
  // How long one command may wait for the database in all (--timeout).
  std::chrono::seconds waitBound = kDefaultWaitBound;
};

// The options, or the reason why the command line was refused.
struct ParsedCommandLine {
  std::optional<Options> options;
  std::string refusal;
};

ParsedCommandLine parse(const std::vector<std::string>& arguments);

// The usage text, as --help prints it.
extern const char* const kUsage;

}  // namespace command_line
