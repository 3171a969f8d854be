// fork and exec with pipes on all three standard streams, read with poll.
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "posix_calls.h"

// Runs a program in a child process and gathers its output, errors and exit status under a
// deadline. RunningProgram makes three pipes, startProcess forks and puts the child's ends on
// descriptors 0 to 2, and the parent keeps the opposite ends. Sending, waiting for a text and
// finishing all read through pump into the same two buffers, so output taken early still reaches
// the final result. Once finish has collected the exit status, finished_ keeps the destructor from
// killing that process id.
extern char** environ;

namespace test_support {

namespace {

// Both ends of a pipe, closed on every path unless taken.
class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throwSystemError("pipe2");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
  }
  ~Pipe() {
    closeIfOpen(readEnd_);
    closeIfOpen(writeEnd_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readEnd() const { return readEnd_; }
  int writeEnd() const { return writeEnd_; }
  // Ownership passes to the caller: the member is left at -1, so the destructor no longer closes
  // the descriptor.
  int takeReadEnd() { return std::exchange(readEnd_, -1); }
  int takeWriteEnd() { return std::exchange(writeEnd_, -1); }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

// Writing to a program that has ended must fail with EPIPE, not end the
// test process; the test process's own disposition is put back after.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~SigpipeIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace

TemporaryDirectory::TemporaryDirectory() : path_(makeTemporaryFolder("program-test")) {}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  // An empty file inserts no characters and puts bytes, not in, into a failed state; nobody checks
  // that, so the result is an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

std::string joinedLines(std::string_view text) {
  std::string joined;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    // Leading blanks are dropped, but one trailing blank stays: " a\n\t b\n" becomes "a b " with a
    // blank at its end.
    if (space && (joined.empty() || joined.back() == ' ')) continue;
    joined += space ? ' ' : c;
  }
  return joined;
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

pid_t startProcess(const ProcessSetup& setup) {
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (const std::string& argument : setup.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The setup's variables replace any of this process's with the same name.
  std::vector<std::string> environment = setup.environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string inherited = *variable;
    // The name keeps its '=' so that only whole names match: "HOME=/root" gives "HOME=", which an
    // own "HOMEPAGE=x" does not start with.
    const std::string name = inherited.substr(0, inherited.find('=') + 1);
    const bool replaced =
        std::any_of(environment.begin(), environment.end(),
                    [&](const std::string& own) { return own.starts_with(name); });
    if (!replaced) environment.push_back(inherited);
  }
  std::vector<char*> envp;
  // Pointers are taken only now that the vector is complete; a later push_back could move the
  // strings and leave envp dangling.
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string where = setup.directory.string();

  const pid_t pid = ::fork();
  if (pid < 0) throwSystemError("fork");
  if (pid != 0) return pid;

  if (setup.ownSession) ::setsid();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  // execve resets caught signals by itself but keeps ignored ones ignored, so a SIGPIPE ignored in
  // the test process would otherwise stay ignored in the program.
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP})
    ::sigaction(signal, &defaultAction, nullptr);
  if (setup.addressSpaceLimit != 0) {
    const rlimit limit{setup.addressSpaceLimit, setup.addressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  const int standard[3] = {setup.input, setup.output, setup.errors};
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    const int given = standard[descriptor] >= 0
                          ? standard[descriptor]
                          : ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    // This is the child, where throwing would unwind into a second copy of the tests. Failed steps
    // end it with 126, a failed execve with 127, and the parent sees either only as an exit
    // status.
    if (given < 0 || ::dup2(given, descriptor) < 0) ::_exit(126);
  }
  // The user id changes last, since giving up root also gives up the right to set groups. The
  // chdir and the open below then run with the new account's permissions.
  if (setup.switchUser &&
      (::setgroups(0, nullptr) != 0 || ::setgid(setup.gid) != 0 || ::setuid(setup.uid) != 0))
    ::_exit(126);
  if (::chdir(where.c_str()) != 0) ::_exit(126);
  // Opened from the working directory, as a shell's redirection would be.
  if (!setup.standardOutputFile.empty()) {
    const int file = ::open(setup.standardOutputFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0 || ::dup2(file, 1) < 0) ::_exit(126);
  }
  // Nothing of the test process's (pipes of other programs and servers'
  // watchdogs among them) may stay open in the child.
  ::close_range(3, ~0U, 0);
  // Closing these earlier would let a later open reuse the number: with 0 already closed, the next
  // open would return 0.
  for (const int descriptor : setup.closedDescriptors) ::close(descriptor);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

namespace {

ProcessSetup setupOf(const Command& command, const std::filesystem::path& directory) {
  ProcessSetup setup;
  setup.arguments = command.arguments;
  setup.environment = command.environment;
  setup.directory = directory;
  setup.addressSpaceLimit = command.addressSpaceLimit;
  setup.standardOutputFile = command.standardOutputFile;
  setup.closedDescriptors = command.closedDescriptors;
  return setup;
}

}  // namespace

RunningProgram::RunningProgram(const Command& command, const std::filesystem::path& directory)
    : RunningProgram(setupOf(command, directory)) {}

RunningProgram::RunningProgram(ProcessSetup setup) {
  // If startProcess throws, all six ends close here. Otherwise three are taken below and the
  // child's three close on return; while this process held a write end of out or err, reading
  // would never reach the end.
  Pipe in, out, err;
  setup.input = in.readEnd();
  setup.output = out.writeEnd();
  setup.errors = err.writeEnd();
  pid_ = startProcess(setup);
  // The child's ends close with the pipes.
  input_ = in.takeWriteEnd();
  output_fd_ = out.takeReadEnd();
  errors_fd_ = err.takeReadEnd();
}

RunningProgram::~RunningProgram() {
  closeIfOpen(input_);
  closeIfOpen(output_fd_);
  closeIfOpen(errors_fd_);
  // After finish the id has been reaped and may belong to another process. An id of -1 must not
  // reach kill either, as it would signal every process this one may signal.
  if (!finished_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitForExit(pid_);
  }
}

void RunningProgram::send(const std::string& input) {
  const SigpipeIgnored whileSending;
  std::size_t sent = 0;
  while (input_ >= 0 && sent < input.size()) {
    // The wait is limited to 100 ms so that pump gets its turn even while the program leaves its
    // input unread.
    pollfd wanted[] = {{input_, POLLOUT, 0}};
    ::poll(wanted, 1, 100);
    // A program that has ended may leave input unread: that is its business.
    if (wanted[0].revents & (POLLERR | POLLHUP)) break;
    if (wanted[0].revents & POLLOUT) {
      const ssize_t put = ::write(input_, input.data() + sent, input.size() - sent);
      if (put < 0 && errno != EINTR && errno != EAGAIN) break;
      if (put > 0) sent += std::size_t(put);
    }
    pump(0);  // keep the program's output flowing so that it cannot block
  }
}

void RunningProgram::closeInput() { closeIfOpen(input_); }

bool RunningProgram::pump(int timeoutMilliseconds) {
  // poll skips negative descriptors and leaves their revents at 0, so a stream already closed
  // needs no special case. An interrupted poll leaves both at 0 too, and the loop reads nothing.
  pollfd streams[2] = {{output_fd_, POLLIN, 0}, {errors_fd_, POLLIN, 0}};
  if (output_fd_ < 0 && errors_fd_ < 0) return false;
  if (::poll(streams, 2, timeoutMilliseconds) < 0 && errno != EINTR) throwSystemError("poll");
  int* descriptors[2] = {&output_fd_, &errors_fd_};
  std::string* buffers[2] = {&output_, &errors_};
  for (int i = 0; i < 2; ++i) {
    if (*descriptors[i] < 0 || streams[i].revents == 0) continue;
    char chunk[65536];
    const ssize_t got = ::read(*descriptors[i], chunk, sizeof chunk);
    if (got > 0) {
      buffers[i]->append(chunk, std::size_t(got));
    } else if (got == 0 || errno != EINTR) {
      closeIfOpen(*descriptors[i]);
    }
  }
  return output_fd_ >= 0 || errors_fd_ >= 0;
}

bool RunningProgram::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The search covers everything read since the start, so a text split between two reads is found.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(int(left.count())))
      return output_.find(text) != std::string::npos;
  }
  return true;
}

RunResult RunningProgram::finish(std::chrono::milliseconds timeout, bool closeInputFirst) {
  if (closeInputFirst) closeInput();
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    // Waits at most 200 ms at a time: with 5000 ms left it polls for 200, with 50 left for 50. A
    // quiet interval still returns true; false means both streams have ended.
    if (!pump(int(std::min<long long>(left.count(), 200)))) break;
  }
  const int status = waitForExit(pid_);
  finished_ = true;
  // One of the two applies: exit code 3 gives exitStatus 3 and signal 0, while death by SIGKILL
  // leaves exitStatus at -1 and sets signal to 9.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.output = output_;
  result.errors = errors_;
  return result;
}

RunResult run(const Command& command, const std::filesystem::path& directory,
              const std::string& input, std::chrono::milliseconds timeout) {
  RunningProgram program(command, directory);
  program.send(input);
  return program.finish(timeout);
}

}  // namespace test_support
