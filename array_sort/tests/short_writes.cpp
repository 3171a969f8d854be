// Preloaded into array_sort by its tests: every write and writev on
// standard output passes on only about half of what it is given (at least
// one byte, cutting through the parts of a writev), as a slow pipe or a
// signal can, so that a test sees whether the program continues each short
// write exactly where it stopped.
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

extern "C" ssize_t write(int descriptor, const void* data, std::size_t size) {
  using Write = ssize_t (*)(int, const void*, std::size_t);
  static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (descriptor == STDOUT_FILENO && size > 1) size = size / 2 + 1;
  return real(descriptor, data, size);
}

extern "C" ssize_t writev(int descriptor, const iovec* parts, int count) {
  using Writev = ssize_t (*)(int, const iovec*, int);
  static const auto real = reinterpret_cast<Writev>(dlsym(RTLD_NEXT, "writev"));
  if (descriptor != STDOUT_FILENO || count <= 0) return real(descriptor, parts, count);
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  // The first parts whole, then the start of one more: about half in all.
  std::size_t allowed = total / 2 + 1;
  iovec shortened[16];
  int used = 0;
  for (int i = 0; i < count && used < 16 && allowed > 0; ++i) {
    shortened[used] = parts[i];
    shortened[used].iov_len = std::min(parts[i].iov_len, allowed);
    allowed -= shortened[used].iov_len;
    ++used;
  }
  return real(descriptor, shortened, used);
}
