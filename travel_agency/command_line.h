// travel_agency's options: none for the console on the reservation file,
// --database for the console on a shared database, and the two transfers
// between a reservation file and a database.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
  // How long one command may wait for the database in all, in seconds
  // (--timeout); the store's default when not given.
  std::optional<int> waitSeconds;
};

// The seconds that --timeout takes. A key that a console has not settled
// within an hour of writing it is never settled, so the day after which
// the database store removes keys (change_keys.h) outlasts every bound.
inline constexpr int kShortestTimeout = 1;
inline constexpr int kLongestTimeout = 3600;

// The options, or the reason why the command line was refused.
struct ParsedCommandLine {
  std::optional<Options> options;
  std::string refusal;
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text, as --help prints it.
extern const char* const kUsage;
