// Preloaded (LD_PRELOAD) into a program under test: faults in the calls that
// a program makes on its files, its standard output and its threads, and a
// log of them. Configured by the child's environment; every variable is
// optional:
//
//   IO_FAULTS_LOG=path            append one line per call: "pwrite 3",
//                                 "open kratiseis.dat", "pthread_create";
//                                 a write to descriptor 1 also shows its
//                                 bytes: write 1 "text\n"
//   IO_FAULTS_FAIL=rule,rule...   each rule is call:N, call:N+ (every call
//                                 from N on) or either with :ERROR after it;
//                                 those calls fail with ERROR (EIO unless
//                                 told; ENOLCK for flock, EAGAIN for
//                                 pthread_create). ERROR is one of EIO,
//                                 EINTR, ENOSPC, ENOLCK, EAGAIN, EACCES.
//                                 A failing call does nothing, except close,
//                                 which releases the descriptor all the
//                                 same, as Linux's close does
//   IO_FAULTS_SHORT=rule,rule...  each rule is call:N:K: call N of pread,
//                                 pwrite, write or writev moves at most K
//                                 bytes; K = 0 makes it move nothing (combine
//                                 with FAIL of call N + 1 for a write that
//                                 stops part way)
//   IO_FAULTS_KILL=call:N:before  SIGKILL right before (or "after") call N
//   IO_FAULTS_HALVE_OUTPUT=1      every write and writev on descriptor 1
//                                 moves only about half of what it is given
//                                 (at least one byte, cutting through the
//                                 parts of a writev), as a slow pipe can
//   IO_FAULTS_HOLD_OUTPUT=MS      every write and writev on descriptor 1
//                                 waits MS milliseconds before it moves
//                                 anything, as a reader that takes its time
//                                 holds a writer back: the caller's bytes
//                                 must stay as they are until it returns
//   IO_FAULTS_HALVE_FILE_IO=1     every pread and pwrite moves only about
//                                 half of what it is asked for
//   IO_FAULTS_FAIL_OUTPUT_WITH=text
//                                 the first write to descriptor 1 whose
//                                 bytes hold the text, and every write to it
//                                 after that, fails with EIO
//   IO_FAULTS_SEND_STOP_BEFORE=text
//                                 the first send or sendto whose bytes hold
//                                 the text moves only the bytes before it,
//                                 then waits, and tells its caller of that
//                                 short send, whose next call sends the
//                                 rest: a request that the peer gets in
//                                 part, the rest held back until the network
//                                 can be cut under it. It waits until the
//                                 file that IO_FAULTS_SEND_RESUME_WHEN
//                                 names exists, at most 60 s
//
// Calls: open, pread, pwrite, write, writev, ftruncate, fdatasync, fsync,
// close, flock, pthread_create. Calls are counted per function, whatever the
// descriptor; open64 and pread64 count as open and pread. send and sendto
// are neither counted nor logged.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum Call {
  openCall,
  preadCall,
  pwriteCall,
  writeCall,
  writevCall,
  ftruncateCall,
  fdatasyncCall,
  fsyncCall,
  closeCall,
  flockCall,
  pthreadCreateCall,
  kCallCount
};
const char* const kCallNames[kCallCount] = {"open",   "pread",     "pwrite",        "write",
                                            "writev", "ftruncate", "fdatasync",     "fsync",
                                            "close",  "flock",     "pthread_create"};

int defaultError(Call call) {
  if (call == flockCall) return ENOLCK;
  if (call == pthreadCreateCall) return EAGAIN;
  return EIO;
}

int errorNamed(std::string_view name, Call call) {
  const struct {
    const char* name;
    int number;
  } errors[] = {{"EIO", EIO},       {"EINTR", EINTR},   {"ENOSPC", ENOSPC},
                {"ENOLCK", ENOLCK}, {"EAGAIN", EAGAIN}, {"EACCES", EACCES}};
  for (const auto& error : errors) {
    if (name == error.name) return error.number;
  }
  return defaultError(call);
}

// One rule: "call:N[+][:value]". call is -1 when the name is unknown.
struct Rule {
  int call = -1;
  long number = -1;
  bool onwards = false;  // N+: every call from N on
  std::string value;

  bool covers(Call c, long n) const { return call == c && (onwards ? n >= number : n == number); }
};

Rule ruleOf(const std::string& text) {
  Rule rule;
  const std::size_t first = text.find(':');
  const std::string name = text.substr(0, first);
  for (int call = 0; call < kCallCount; ++call) {
    if (name == kCallNames[call]) rule.call = call;
  }
  if (first == std::string::npos) return rule;
  const std::size_t second = text.find(':', first + 1);
  std::string number = text.substr(first + 1, second - first - 1);
  if (!number.empty() && number.back() == '+') {
    rule.onwards = true;
    number.pop_back();
  }
  rule.number = std::atol(number.c_str());
  if (second != std::string::npos) rule.value = text.substr(second + 1);
  return rule;
}

// The comma-separated rules of a variable; none when it is not set.
std::vector<Rule> rulesOf(const char* variable) {
  std::vector<Rule> rules;
  const char* text = std::getenv(variable);
  if (text == nullptr) return rules;
  const std::string all = text;
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t end = std::min(all.find(',', start), all.size());
    if (end > start) rules.push_back(ruleOf(all.substr(start, end - start)));
    start = end + 1;
  }
  return rules;
}

const Rule* ruleFor(const std::vector<Rule>& rules, Call call, long number) {
  for (const Rule& rule : rules) {
    if (rule.covers(call, number)) return &rule;
  }
  return nullptr;
}

std::string textOf(const char* variable) {
  const char* text = std::getenv(variable);
  return text != nullptr ? text : "";
}

struct Faults {
  std::vector<Rule> fail = rulesOf("IO_FAULTS_FAIL");
  std::vector<Rule> shortTransfer = rulesOf("IO_FAULTS_SHORT");
  std::vector<Rule> kill = rulesOf("IO_FAULTS_KILL");
  bool halveOutput = std::getenv("IO_FAULTS_HALVE_OUTPUT") != nullptr;
  bool halveFileIo = std::getenv("IO_FAULTS_HALVE_FILE_IO") != nullptr;
  long holdOutputMilliseconds = std::atol(textOf("IO_FAULTS_HOLD_OUTPUT").c_str());
  std::string failOutputWith = std::getenv("IO_FAULTS_FAIL_OUTPUT_WITH") != nullptr
                                   ? std::getenv("IO_FAULTS_FAIL_OUTPUT_WITH")
                                   : "";
  bool outputFailed = false;
  std::string sendStopBefore = textOf("IO_FAULTS_SEND_STOP_BEFORE");
  std::string sendResumeWhen = textOf("IO_FAULTS_SEND_RESUME_WHEN");
  std::atomic<bool> sendStopped = false;
  int log = -1;
  // Counted atomically: a program under test may write from several threads.
  std::atomic<long> calls[kCallCount] = {};

  Faults() {
    const char* path = std::getenv("IO_FAULTS_LOG");
    if (path == nullptr) return;
    // By system call: open() is this library's own. Far above the standard
    // descriptors and the program's own files, so that the log never takes
    // a number the program expects to be free.
    const int opened =
        int(::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (opened < 0) return;
    log = ::fcntl(opened, F_DUPFD_CLOEXEC, 500);
    ::syscall(SYS_close, opened);
  }
};

Faults& faults() {
  static Faults instance;
  return instance;
}

// A write to descriptor 1 shows what it wrote, with \n and \t escaped; an
// open shows the path.
void logCall(Call call, const std::string& subject, const void* bytes, std::size_t count) {
  if (faults().log < 0) return;
  std::string line = kCallNames[call];
  if (!subject.empty()) line += ' ' + subject;
  if (call == writeCall && subject == "1") {
    line += " \"";
    for (const char* c = static_cast<const char*>(bytes);
         c != static_cast<const char*>(bytes) + count; ++c) {
      line += *c == '\n' ? "\\n" : *c == '\t' ? "\\t" : std::string(1, *c);
    }
    line += '"';
  }
  line += '\n';
  ::syscall(SYS_write, faults().log, line.data(), line.size());
}

void killIf(const char* when, Call call, long number) {
  const Rule* rule = ruleFor(faults().kill, call, number);
  if (rule != nullptr && rule->value == when) ::kill(::getpid(), SIGKILL);
}

// Whether this write to standard output is the one, or after the one, that
// holds the text that makes it fail.
bool outputFailsAt(int descriptor, const void* bytes, std::size_t count) {
  Faults& f = faults();
  if (descriptor != STDOUT_FILENO || f.failOutputWith.empty()) return false;
  if (!f.outputFailed && bytes != nullptr) {
    f.outputFailed =
        std::string_view(static_cast<const char*>(bytes), count).find(f.failOutputWith) !=
        std::string_view::npos;
  }
  return f.outputFailed;
}

// Everything that comes before the real call: the count, the log, a kill
// and a failure. Gives the call's number, or -1 with errno set when the
// call is to fail.
long before(Call call, const std::string& subject, int descriptor = -1, const void* bytes = nullptr,
            std::size_t count = 0) {
  const long number = faults().calls[call]++;
  logCall(call, subject, bytes, count);
  killIf("before", call, number);
  if (const Rule* rule = ruleFor(faults().fail, call, number)) {
    errno = errorNamed(rule->value, call);
    return -1;
  }
  if ((call == writeCall || call == writevCall) && outputFailsAt(descriptor, bytes, count)) {
    errno = EIO;
    return -1;
  }
  return number;
}

long before(Call call, int descriptor, const void* bytes = nullptr, std::size_t count = 0) {
  return before(call, std::to_string(descriptor), descriptor, bytes, count);
}

// A write to standard output waits first, where it is to be held back.
void holdIfOutput(int descriptor) {
  const long milliseconds = faults().holdOutputMilliseconds;
  if (descriptor != STDOUT_FILENO || milliseconds <= 0) return;
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

template <typename Result>
Result after(Call call, long number, Result result) {
  const int error = errno;
  killIf("after", call, number);
  errno = error;
  return result;
}

bool halved(Call call, int descriptor) {
  if (call == preadCall || call == pwriteCall) return faults().halveFileIo;
  return faults().halveOutput && descriptor == STDOUT_FILENO;
}

std::size_t shortened(Call call, long number, int descriptor, std::size_t count) {
  if (halved(call, descriptor) && count > 1) count = count / 2 + 1;
  const Rule* rule = ruleFor(faults().shortTransfer, call, number);
  if (rule == nullptr) return count;
  const std::size_t limit = std::strtoul(rule->value.c_str(), nullptr, 10);
  return count < limit ? count : limit;
}

// The leading parts of a writev that hold at most the allowed bytes, the
// last of them cut short; gives how many parts are used.
int leadingParts(const iovec* parts, int count, std::size_t allowed, iovec (&kept)[16]) {
  int used = 0;
  for (int i = 0; i < count && used < 16 && allowed > 0; ++i) {
    kept[used] = parts[i];
    kept[used].iov_len = std::min(parts[i].iov_len, allowed);
    allowed -= kept[used].iov_len;
    ++used;
  }
  return used;
}

// How many of the bytes a send moves: all of them, or, in the one send that
// stops part way, those before the text.
std::size_t sendable(const void* bytes, std::size_t count) {
  Faults& f = faults();
  if (f.sendStopBefore.empty() || f.sendStopped.load()) return count;
  const std::size_t at =
      std::string_view(static_cast<const char*>(bytes), count).find(f.sendStopBefore);
  if (at == std::string_view::npos || f.sendStopped.exchange(true)) return count;
  return at;
}

// The pause after the part was sent; bounded, so that a test that never
// resumes it cannot leave the program waiting.
void awaitResume() {
  const std::string& file = faults().sendResumeWhen;
  for (int wait = 0; wait < 6000; ++wait) {
    if (!file.empty() && ::access(file.c_str(), F_OK) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// O_CREAT and O_TMPFILE are the flags that come with a mode.
mode_t modeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

int openWith(const char* realName, const char* path, int flags, mode_t mode) {
  const auto next = real<int (*)(const char*, int, ...)>(realName);
  const long number = before(openCall, path);
  if (number < 0) return -1;
  return after(openCall, number, next(path, flags, mode));
}

ssize_t preadWith(const char* realName, int descriptor, void* bytes, size_t count, off_t offset) {
  const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>(realName);
  const long number = before(preadCall, descriptor);
  if (number < 0) return -1;
  return after(preadCall, number,
               next(descriptor, bytes, shortened(preadCall, number, descriptor, count), offset));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openWith("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openWith("open64", path, flags, mode);
}

extern "C" ssize_t pread(int descriptor, void* bytes, size_t count, off_t offset) {
  return preadWith("pread", descriptor, bytes, count, offset);
}

extern "C" ssize_t pread64(int descriptor, void* bytes, size_t count, off_t offset) {
  return preadWith("pread64", descriptor, bytes, count, offset);
}

extern "C" ssize_t pwrite(int descriptor, const void* bytes, size_t count, off_t offset) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const long number = before(pwriteCall, descriptor);
  if (number < 0) return -1;
  return after(pwriteCall, number,
               next(descriptor, bytes, shortened(pwriteCall, number, descriptor, count), offset));
}

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  const long number = before(writeCall, descriptor, bytes, count);
  if (number < 0) return -1;
  holdIfOutput(descriptor);
  return after(writeCall, number,
               next(descriptor, bytes, shortened(writeCall, number, descriptor, count)));
}

extern "C" ssize_t writev(int descriptor, const iovec* parts, int count) {
  static const auto next = real<ssize_t (*)(int, const iovec*, int)>("writev");
  const void* firstBytes = count > 0 ? parts[0].iov_base : nullptr;
  const std::size_t firstCount = count > 0 ? parts[0].iov_len : 0;
  const long number = before(writevCall, descriptor, firstBytes, firstCount);
  if (number < 0) return -1;
  holdIfOutput(descriptor);
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  const std::size_t allowed = shortened(writevCall, number, descriptor, total);
  if (allowed == total || count <= 0) {
    return after(writevCall, number, next(descriptor, parts, count));
  }
  iovec kept[16];
  const int used = leadingParts(parts, count, allowed, kept);
  return after(writevCall, number, next(descriptor, kept, used));
}

extern "C" int ftruncate(int descriptor, off_t length) {
  static const auto next = real<int (*)(int, off_t)>("ftruncate");
  const long number = before(ftruncateCall, descriptor);
  if (number < 0) return -1;
  return after(ftruncateCall, number, next(descriptor, length));
}

extern "C" int fdatasync(int descriptor) {
  static const auto next = real<int (*)(int)>("fdatasync");
  const long number = before(fdatasyncCall, descriptor);
  if (number < 0) return -1;
  return after(fdatasyncCall, number, next(descriptor));
}

extern "C" int fsync(int descriptor) {
  static const auto next = real<int (*)(int)>("fsync");
  const long number = before(fsyncCall, descriptor);
  if (number < 0) return -1;
  return after(fsyncCall, number, next(descriptor));
}

// Linux releases the descriptor even when close fails, EINTR included, so a
// failing close closes it too.
extern "C" int close(int descriptor) {
  static const auto next = real<int (*)(int)>("close");
  const long number = before(closeCall, descriptor);
  if (number >= 0) return after(closeCall, number, next(descriptor));
  const int error = errno;
  next(descriptor);
  errno = error;
  return -1;
}

extern "C" int flock(int descriptor, int operation) {
  static const auto next = real<int (*)(int, int)>("flock");
  const long number = before(flockCall, descriptor);
  if (number < 0) return -1;
  return after(flockCall, number, next(descriptor, operation));
}

// Returns its error rather than setting errno, as pthread_create does.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const auto next =
      real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  const long number = before(pthreadCreateCall, std::string());
  if (number < 0) return errno;
  return after(pthreadCreateCall, number, next(thread, attributes, start, argument));
}

extern "C" ssize_t send(int descriptor, const void* bytes, size_t count, int flags) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, int)>("send");
  const std::size_t allowed = sendable(bytes, count);
  const ssize_t sent = next(descriptor, bytes, allowed, flags);
  if (allowed < count) awaitResume();
  return sent;
}

extern "C" ssize_t sendto(int descriptor, const void* bytes, size_t count, int flags,
                          const sockaddr* address, socklen_t addressLength) {
  static const auto next =
      real<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  const std::size_t allowed = sendable(bytes, count);
  const ssize_t sent = next(descriptor, bytes, allowed, flags, address, addressLength);
  if (allowed < count) awaitResume();
  return sent;
}
