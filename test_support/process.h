// Running the built programs as their users meet them: in a directory of
// their own, with given standard input, watching output and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary directory, removed again
// with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// The text as one line, every run of blanks, tabs and newlines one blank:
// a page's sentence reads the same however the page wraps it.
std::string joinedLines(std::string_view text);

struct RunResult {
  std::string output;   // standard output
  std::string errors;   // standard error
  int exitStatus = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timedOut = false;
};

struct Command {
  std::vector<std::string> arguments;    // arguments[0] is the program
  std::vector<std::string> environment;  // NAME=value, added to this process's own
  unsigned long addressSpaceLimit = 0;   // bytes of virtual memory; 0: no limit
  // A file that takes standard output instead of the pipe ("/dev/full").
  std::string standardOutputFile{};
  // Standard descriptors (0, 1, 2) that the program starts with closed.
  std::vector<int> closedDescriptors{};
};

// How a process that a test starts begins: everything between fork and
// exec, for the programs under test and the database server's alike.
struct ProcessSetup {
  std::vector<std::string> arguments;    // arguments[0] is the program
  std::vector<std::string> environment;  // NAME=value, over this process's own
  // What the process gets as its standard input, output and error: -1 is
  // /dev/null. No other descriptor of the test process stays open in it.
  int input = -1;
  int output = -1;
  int errors = -1;
  std::filesystem::path directory = "/";  // the working directory
  // A process session of its own, so that a Ctrl-C to the tests does not
  // reach it.
  bool ownSession = false;
  // The account it runs as, when not this process's.
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned long addressSpaceLimit = 0;   // bytes of virtual memory; 0: no limit
  std::string standardOutputFile{};      // opened over standard output
  std::vector<int> closedDescriptors{};  // of 0, 1 and 2, closed last
};

// Starts it with the signals a shell leaves at their defaults, whatever
// the test process does with them; gives its process id.
pid_t startProcess(const ProcessSetup& setup);

// A started program whose standard input can be fed piece by piece.
class RunningProgram {
 public:
  RunningProgram(const Command& command, const std::filesystem::path& directory);
  // Started as the setup says, but for its standard streams: its input,
  // output and error are pipes of this object's whatever the setup gives.
  explicit RunningProgram(ProcessSetup setup);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& input);
  void closeInput();
  // Reads output until it contains the text (counted from the start) or
  // the time runs out; tells which.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  const std::string& outputSoFar() const { return output_; }
  // Reads to the end and waits for the exit, closing standard input first
  // unless told not to; kills the program when the time runs out.
  RunResult finish(std::chrono::milliseconds timeout, bool closeInputFirst = true);

 private:
  // Moves what is available into the buffers; false once both are at end.
  bool pump(int timeoutMilliseconds);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  int errors_fd_ = -1;
  std::string output_;
  std::string errors_;
  bool finished_ = false;
};

// Runs the program to its end with the whole input given at once.
RunResult run(const Command& command, const std::filesystem::path& directory,
              const std::string& input,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace test_support
