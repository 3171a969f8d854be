// Reads travel_agency's command line. Nothing is opened or connected here:
// a refused command line ends the run before anything is touched.
#include "command_line.h"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>
#include <utility>

namespace command_line {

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
// parseCommandLine is compiled alike with or without the macro, so --database still parses in this
// build; only the usage text differs.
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

namespace {

// What the command line gave, before the combinations are checked.
struct Given {
  std::optional<std::string> conninfo;
  std::optional<std::string> importFile;
  std::optional<std::string> exportFile;
  std::optional<std::string> timeout;
  bool help = false;
  bool version = false;
};

// Each option that takes a value, as --name VALUE or --name=VALUE.
struct ValueOption {
  std::string_view name;
  std::optional<std::string> Given::*value;
};
constexpr ValueOption kValueOptions[] = {{"--database", &Given::conninfo},
                                         {"--import", &Given::importFile},
                                         {"--export", &Given::exportFile},
                                         {"--timeout", &Given::timeout}};

// The option that the argument names, and the value written into it after
// a '=', if any.
struct Named {
  const ValueOption* option = nullptr;
  std::optional<std::string_view> inlineValue;
};

Named named(std::string_view argument) {
  for (const ValueOption& option : kValueOptions) {
    if (argument == option.name) return {&option, std::nullopt};
    if (argument.starts_with(option.name) && argument.size() > option.name.size() &&
        argument[option.name.size()] == '=') {
      return {&option, argument.substr(option.name.size() + 1)};
    }
  }
  return {};
}

// Every argument read into its option; the refusal where one cannot be.
// A refused argument is named only by what cannot be a secret: an
// option's name without its value, or the argument's position, since a
// connection string split by the shell may hold a password.
std::string scan(const std::vector<std::string>& arguments, Given& given) {
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    if (argument == "--help") {
      given.help = true;
      continue;
    }
    if (argument == "--version") {
      given.version = true;
      continue;
    }
    const Named found = named(argument);
    if (found.option == nullptr) {
      if (argument.starts_with("-")) {
        return "unknown option " + std::string(argument.substr(0, argument.find('=')));
      }
      return "unexpected argument (number " + std::to_string(index) + ")";
    }
    const std::string name(found.option->name);
    std::optional<std::string>& value = given.*found.option->value;
    if (value) return name + " given twice";
    if (found.inlineValue) {
      value = std::string(*found.inlineValue);
    } else {
      if (index + 1 >= arguments.size()) return name + " needs a value";
      value = arguments[++index];
    }
    if (value->empty()) return name + " needs a value";
  }
  return "";
}

// The bound that --timeout's value gives: a whole number of seconds within
// the range, and nothing else.
std::optional<std::chrono::seconds> waitBoundOf(std::string_view value) {
  std::chrono::seconds::rep seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  const std::chrono::seconds bound(seconds);
  if (bound < kShortestWaitBound || bound > kLongestWaitBound) return std::nullopt;
  return bound;
}

ParsedCommandLine refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

}  // namespace

ParsedCommandLine parse(const std::vector<std::string>& arguments) {
  Given given;
  if (std::string refusal = scan(arguments, given); !refusal.empty()) return refused(refusal);

  Options options;
  if (given.help || given.version) {
    if (arguments.size() != 2) {
      return refused(std::string(given.help ? "--help" : "--version") + " stands alone");
    }
    options.action = given.help ? Options::Action::help : Options::Action::version;
    return {options, ""};
  }
  if ((given.importFile || given.exportFile) && !given.conninfo) {
    return refused(std::string(given.importFile ? "--import" : "--export") + " needs --database");
  }
  if (given.timeout && !given.conninfo) return refused("--timeout needs --database");
  if (given.timeout) {
    const std::optional<std::chrono::seconds> bound = waitBoundOf(*given.timeout);
    if (!bound) {
      return refused("--timeout takes a whole number of seconds from " +
                     std::to_string(kShortestWaitBound.count()) + " to " +
                     std::to_string(kLongestWaitBound.count()));
    }
    options.waitBound = *bound;
  }
  if (given.importFile && given.exportFile) {
    return refused("--import and --export cannot be given together");
  }
  options.conninfo = given.conninfo;
  if (given.importFile) {
    options.action = Options::Action::importFile;
    options.transferFile = *given.importFile;
  }
  if (given.exportFile) {
    options.action = Options::Action::exportFile;
    options.transferFile = *given.exportFile;
  }
  return {options, ""};
}

}  // namespace command_line
