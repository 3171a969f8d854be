// Preloaded (LD_PRELOAD) into a program under test: faults in the calls that
// a program makes on its files and its standard output, and a log of them.
// Configured by the child's environment; every variable is optional:
//
//   IO_FAULTS_LOG=path            append one line per call: "pwrite 3",
//                                 "fdatasync 3"; a write to descriptor 1
//                                 also shows its bytes: write 1 "text\n"
//   IO_FAULTS_FAIL=call:N         call number N (from 0) of that function
//                                 fails with EIO; for flock, every call from
//                                 N on fails with ENOLCK
//   IO_FAULTS_SHORT=call:N:K      call N of pwrite or write moves at most K
//                                 bytes (combine with FAIL of call N + 1 for
//                                 a write that stops part way)
//   IO_FAULTS_KILL=call:N:before  SIGKILL right before (or "after") call N
//   IO_FAULTS_HALVE_OUTPUT=1      every write and writev on descriptor 1
//                                 moves only about half of what it is given
//                                 (at least one byte, cutting through the
//                                 parts of a writev), as a slow pipe can
//
// Calls: pwrite, write, writev, ftruncate, fdatasync, fsync, close, flock.
// Calls are counted per function, whatever the descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

enum Call {
  pwriteCall,
  writeCall,
  writevCall,
  ftruncateCall,
  fdatasyncCall,
  fsyncCall,
  closeCall,
  flockCall,
  kCallCount
};
const char* const kCallNames[kCallCount] = {"pwrite",    "write", "writev", "ftruncate",
                                            "fdatasync", "fsync", "close",  "flock"};

// One "call:N[:value]" setting; call is -1 when the variable is not set.
struct Setting {
  int call = -1;
  long number = -1;
  std::string value;
};

Setting settingOf(const char* variable) {
  Setting setting;
  const char* text = std::getenv(variable);
  if (text == nullptr) return setting;
  const std::string all = text;
  const std::size_t first = all.find(':');
  const std::string name = all.substr(0, first);
  for (int call = 0; call < kCallCount; ++call) {
    if (name == kCallNames[call]) setting.call = call;
  }
  if (first == std::string::npos) return setting;
  const std::size_t second = all.find(':', first + 1);
  setting.number = std::atol(all.substr(first + 1, second - first - 1).c_str());
  if (second != std::string::npos) setting.value = all.substr(second + 1);
  return setting;
}

struct Faults {
  Setting fail = settingOf("IO_FAULTS_FAIL");
  Setting shortTransfer = settingOf("IO_FAULTS_SHORT");
  Setting kill = settingOf("IO_FAULTS_KILL");
  bool halveOutput = std::getenv("IO_FAULTS_HALVE_OUTPUT") != nullptr;
  int log = -1;
  // Counted atomically: a program under test may write from several threads.
  std::atomic<long> calls[kCallCount] = {};

  Faults() {
    const char* path = std::getenv("IO_FAULTS_LOG");
    if (path == nullptr) return;
    // Far above the standard descriptors and the program's own files, so
    // that the log never takes a number the program expects to be free.
    const int opened = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0) return;
    log = ::fcntl(opened, F_DUPFD_CLOEXEC, 500);
    ::syscall(SYS_close, opened);
  }
};

Faults& faults() {
  static Faults instance;
  return instance;
}

// A write to descriptor 1 shows what it wrote, with \n and \t escaped.
void logCall(Call call, int descriptor, const void* bytes = nullptr, std::size_t count = 0) {
  if (faults().log < 0) return;
  std::string line = std::string(kCallNames[call]) + ' ' + std::to_string(descriptor);
  if (call == writeCall && descriptor == 1) {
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

bool matches(const Setting& setting, Call call, long number) {
  return setting.call == call && setting.number == number;
}

void killIf(const char* when, Call call, long number) {
  if (matches(faults().kill, call, number) && faults().kill.value == when)
    ::kill(::getpid(), SIGKILL);
}

// Everything that comes before the real call: the count, the log, a kill
// and a failure. Gives the call's number, or -1 when the call is to fail.
long before(Call call, int descriptor, const void* bytes = nullptr, std::size_t count = 0) {
  const long number = faults().calls[call]++;
  logCall(call, descriptor, bytes, count);
  killIf("before", call, number);
  const bool failing = call == flockCall
                           ? faults().fail.call == call && number >= faults().fail.number
                           : matches(faults().fail, call, number);
  if (!failing) return number;
  errno = call == flockCall ? ENOLCK : EIO;
  return -1;
}

template <typename Result>
Result after(Call call, long number, Result result) {
  const int error = errno;
  killIf("after", call, number);
  errno = error;
  return result;
}

bool halved(int descriptor) { return faults().halveOutput && descriptor == STDOUT_FILENO; }

std::size_t shortened(Call call, long number, int descriptor, std::size_t count) {
  if (halved(descriptor) && count > 1) count = count / 2 + 1;
  if (!matches(faults().shortTransfer, call, number)) return count;
  const std::size_t limit = std::strtoul(faults().shortTransfer.value.c_str(), nullptr, 10);
  return count < limit ? count : limit;
}

// The leading parts of a writev that hold about half of its bytes, the last
// of them cut short; gives how many parts are used.
int halvedParts(const iovec* parts, int count, iovec (&kept)[16]) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  std::size_t allowed = total / 2 + 1;
  int used = 0;
  for (int i = 0; i < count && used < 16 && allowed > 0; ++i) {
    kept[used] = parts[i];
    kept[used].iov_len = std::min(parts[i].iov_len, allowed);
    allowed -= kept[used].iov_len;
    ++used;
  }
  return used;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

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
  return after(writeCall, number,
               next(descriptor, bytes, shortened(writeCall, number, descriptor, count)));
}

extern "C" ssize_t writev(int descriptor, const iovec* parts, int count) {
  static const auto next = real<ssize_t (*)(int, const iovec*, int)>("writev");
  const long number = before(writevCall, descriptor);
  if (number < 0) return -1;
  if (!halved(descriptor) || count <= 0) {
    return after(writevCall, number, next(descriptor, parts, count));
  }
  iovec kept[16];
  const int used = halvedParts(parts, count, kept);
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

// Linux releases the descriptor even when close fails, so a failing close
// closes it too.
extern "C" int close(int descriptor) {
  static const auto next = real<int (*)(int)>("close");
  const long number = before(closeCall, descriptor);
  if (number >= 0) return after(closeCall, number, next(descriptor));
  next(descriptor);
  errno = EIO;
  return -1;
}

extern "C" int flock(int descriptor, int operation) {
  static const auto next = real<int (*)(int, int)>("flock");
  const long number = before(flockCall, descriptor);
  if (number < 0) return -1;
  return after(flockCall, number, next(descriptor, operation));
}
