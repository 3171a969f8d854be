// Reads travel_agency's command line. Nothing is opened or connected here:
// a refused command line ends the run before anything is touched.
#include "command_line.h"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

// A build without the database store offers only what it can do, and says
// why the options of the shared database are missing.
#ifdef TRAVEL_AGENCY_WITH_DATABASE
const char* const kUsage =
    "Usage: travel_agency\n"
    "       travel_agency --database CONNINFO [--timeout SECONDS]\n"
    "       travel_agency --database CONNINFO [--timeout SECONDS] --import FILE\n"
    "       travel_agency --database CONNINFO [--timeout SECONDS] --export FILE\n"
    "       travel_agency --help | --version\n"
    "\n"
    "Without options the seats are kept in kratiseis.dat in the working directory.\n"
    "\n"
    "  --database CONNINFO  keep the seats in a PostgreSQL database that several\n"
    "                       offices share; CONNINFO is a connection string or URI\n"
    "  --import FILE        copy a reservation file into the database, whose routes\n"
    "                       table must be missing or empty\n"
    "  --export FILE        write the database's routes out as a reservation file\n"
    "  --timeout SECONDS    how long one command may wait for the database in all\n"
    "                       (to connect again, for an answer, for the standby, for\n"
    "                       the fate of a change whose answer was lost), from 1 to\n"
    "                       3600; 90 unless given, which outlasts a failover\n"
    "  --help               show this text\n"
    "  --version            show the version\n";
#else
const char* const kUsage =
    "Usage: travel_agency\n"
    "       travel_agency --help | --version\n"
    "\n"
    "The seats are kept in kratiseis.dat in the working directory.\n"
    "\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "This build has no database store: --database, --import and --export, which\n"
    "share the seats of several offices in a PostgreSQL database, need a build\n"
    "made with PostgreSQL's client library (the Debian package libpq-dev).\n";
#endif

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  Options options;
  std::string conninfo;
  bool haveDatabase = false;
  std::string importFile;
  std::string exportFile;
  bool haveImport = false;
  bool haveExport = false;
  std::string timeout;
  bool haveTimeout = false;
  bool help = false;
  bool version = false;

  struct Named {
    std::string_view name;
    std::string* value;
    bool* given;
  };
  const Named valueOptions[] = {{"--database", &conninfo, &haveDatabase},
                                {"--import", &importFile, &haveImport},
                                {"--export", &exportFile, &haveExport},
                                {"--timeout", &timeout, &haveTimeout}};

  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    if (argument == "--help") {
      help = true;
      continue;
    }
    if (argument == "--version") {
      version = true;
      continue;
    }
    const Named* matched = nullptr;
    std::string_view inlineValue;
    bool hasInlineValue = false;
    for (const Named& option : valueOptions) {
      if (argument == option.name) {
        matched = &option;
      } else if (argument.starts_with(option.name) && argument.size() > option.name.size() &&
                 argument[option.name.size()] == '=') {
        matched = &option;
        inlineValue = argument.substr(option.name.size() + 1);
        hasInlineValue = true;
      }
      if (matched) break;
    }
    // A refused argument is named only by what cannot be a secret: an
    // option's name without its value, or the argument's position, since a
    // connection string split by the shell may hold a password.
    if (!matched) {
      if (argument.starts_with("-")) {
        return {std::nullopt,
                "unknown option " + std::string(argument.substr(0, argument.find('=')))};
      }
      return {std::nullopt, "unexpected argument (number " + std::to_string(index) + ")"};
    }
    if (*matched->given) {
      return {std::nullopt, std::string(matched->name) + " given twice"};
    }
    if (hasInlineValue) {
      *matched->value = std::string(inlineValue);
    } else {
      if (index + 1 >= arguments.size()) {
        return {std::nullopt, std::string(matched->name) + " needs a value"};
      }
      *matched->value = arguments[++index];
    }
    if (matched->value->empty()) {
      return {std::nullopt, std::string(matched->name) + " needs a value"};
    }
    *matched->given = true;
  }

  if (help || version) {
    if (arguments.size() != 2) {
      return {std::nullopt, std::string(help ? "--help" : "--version") + " stands alone"};
    }
    options.action = help ? Options::Action::help : Options::Action::version;
    return {options, ""};
  }
  if ((haveImport || haveExport) && !haveDatabase) {
    return {std::nullopt, std::string(haveImport ? "--import" : "--export") + " needs --database"};
  }
  if (haveTimeout && !haveDatabase) return {std::nullopt, "--timeout needs --database"};
  if (haveTimeout) {
    int seconds = 0;
    const auto [end, error] =
        std::from_chars(timeout.data(), timeout.data() + timeout.size(), seconds);
    if (error != std::errc() || end != timeout.data() + timeout.size() ||
        seconds < kShortestTimeout || seconds > kLongestTimeout) {
      return {std::nullopt, "--timeout takes a whole number of seconds from " +
                                std::to_string(kShortestTimeout) + " to " +
                                std::to_string(kLongestTimeout)};
    }
    options.waitSeconds = seconds;
  }
  if (haveImport && haveExport) {
    return {std::nullopt, "--import and --export cannot be given together"};
  }
  if (haveDatabase) options.conninfo = conninfo;
  if (haveImport) {
    options.action = Options::Action::importFile;
    options.transferFile = importFile;
  }
  if (haveExport) {
    options.action = Options::Action::exportFile;
    options.transferFile = exportFile;
  }
  return {options, ""};
}
