// A file that cannot be written while the object lives. The tests run as
// root, which writes through any mode bits, so the file system's immutable
// flag is set instead; where it cannot be (no CAP_LINUX_IMMUTABLE, or a file
// system without the flag) isSet() says so and the test skips.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace fixtures {

class ImmutableFile {
 public:
  explicit ImmutableFile(const std::filesystem::path& file) : file_(file) { set(true); }
  ~ImmutableFile() {
    if (isSet_) set(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  bool isSet() const { return isSet_; }

 private:
  void set(bool immutable) {
    const int descriptor = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    int flags = 0;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      isSet_ = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0 ? immutable : isSet_;
    }
    ::close(descriptor);
  }
  std::filesystem::path file_;
  bool isSet_ = false;
};

}  // namespace fixtures
