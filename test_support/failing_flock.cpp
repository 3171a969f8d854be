// Preloaded into a program under test: flock() fails with ENOLCK from the
// call numbered FAIL_FLOCK_AFTER (counted from 0) on, so that a test can
// make the lock of any one opening of a file fail.
#include <dlfcn.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>

extern "C" int flock(int descriptor, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  static const char* const setting = std::getenv("FAIL_FLOCK_AFTER");
  static const int firstFailing = setting != nullptr ? std::atoi(setting) : -1;
  static int calls = 0;
  if (firstFailing >= 0 && calls++ >= firstFailing) {
    errno = ENOLCK;
    return -1;
  }
  return real(descriptor, operation);
}
