// Checked POSIX access to the reservation file.
#include "reservation_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "Route.h"
#include "checked_write.h"

namespace reservations {

// A Route is read and written as the record's bytes (asserted once, in
// Route.cpp).

namespace {

// The one place where an interrupted call is started again.
template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

int openFlags(ReservationFile::Access access) {
  // O_NONBLOCK keeps a FIFO in the file's place from hanging the open; it
  // changes nothing for a regular file.
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case ReservationFile::Access::read:
      return O_RDONLY | common;
    case ReservationFile::Access::update:
      return O_RDWR | common;
    case ReservationFile::Access::reset:
      // Not truncated here: the reset cuts the file only once it holds the lock.
      return O_RDWR | O_CREAT | common;
  }
  return O_RDONLY | common;
}

// Only a regular file is a reservation file; anything else counts as a file
// that could not be opened. Sets errno when the answer is no.
bool isRegularFile(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return false;
  if (S_ISREG(status.st_mode)) return true;
  errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  return false;
}

}  // namespace

std::string describe(const FileFailure& failure) {
  return std::string("could not be ") + failure.step + ": " + std::strerror(failure.errorNumber);
}

// flock() rather than POSIX record locks: a flock lock belongs to this one
// open file description, so no other descriptor of the file that the
// process opens or closes can drop it, and it covers the whole file, as
// every operation here needs.
ReservationFile::ReservationFile(Access access, std::string path) : path_(std::move(path)) {
  descriptor_ = retryOnInterrupt([&] { return ::open(path_.c_str(), openFlags(access), 0666); });
  if (descriptor_ < 0) {
    fail("opened");
    return;
  }
  if (!isRegularFile(descriptor_)) {
    fail("opened");
    ::close(descriptor_);
    descriptor_ = -1;
    return;
  }
  opened_ = true;
  const int lockKind = access == Access::read ? LOCK_SH : LOCK_EX;
  if (retryOnInterrupt([&] { return ::flock(descriptor_, lockKind); }) != 0) fail("locked");
}

ReservationFile::~ReservationFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ReservationFile::fail(const char* step) {
  if (!failure_) failure_ = FileFailure{step, errno};
}

void placeRecord(FileImage& image, int slot, const Route& route) {
  std::memcpy(image.data() + offsetOfSlot(slot), &route, kRecordSize);
}

std::optional<std::size_t> ReservationFile::readBytes(off_t offset, unsigned char* bytes,
                                                      std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t chunk = retryOnInterrupt(
        [&] { return ::pread(descriptor_, bytes + got, count - got, offset + off_t(got)); });
    if (chunk < 0) {
      fail("read");
      return std::nullopt;
    }
    if (chunk == 0) break;  // the file ends here
    got += std::size_t(chunk);
  }
  return got;
}

std::optional<off_t> ReservationFile::length() {
  if (failure_) return std::nullopt;
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    fail("read");
    return std::nullopt;
  }
  return status.st_size;
}

std::size_t ReservationFile::readRecord(int slot, Route& route) {
  if (failure_) return 0;
  unsigned char bytes[kRecordSize];
  const std::optional<std::size_t> count = readBytes(offsetOfSlot(slot), bytes, sizeof bytes);
  if (!count) return 0;
  std::memcpy(&route, bytes, *count);
  return *count;
}

bool ReservationFile::writeBytes(off_t offset, const unsigned char* bytes, std::size_t count,
                                 std::size_t& written) {
  const checked_write::WriteOutcome outcome = checked_write::writeWholeAt(descriptor_, bytes, count, offset);
  written = outcome.written;
  if (outcome.error == 0) return true;
  errno = outcome.error;
  return false;
}

bool ReservationFile::writeOrPutBack(off_t offset, const unsigned char* updated,
                                     const unsigned char* original, std::size_t count,
                                     std::size_t originalCount) {
  std::size_t written = 0;
  if (writeBytes(offset, updated, count, written)) return true;
  fail("written");
  std::size_t restored = 0;
  if (!writeBytes(offset, original, std::min(written, originalCount), restored)) {
    putBackFailure_ = FileFailure{"put back", errno};
  }
  return false;
}

void ReservationFile::replaceRecord(int slot, const Route& updated, const Route& original) {
  if (failure_) return;
  writeOrPutBack(offsetOfSlot(slot), reinterpret_cast<const unsigned char*>(&updated),
                 reinterpret_cast<const unsigned char*>(&original), kRecordSize, kRecordSize);
}

void ReservationFile::replaceAllRecords(const FileImage& image) {
  const std::optional<off_t> oldLength = length();
  if (!oldLength) return;
  FileImage held{};
  const std::optional<std::size_t> heldCount = readBytes(0, held.data(), held.size());
  if (!heldCount) return;
  // What the write reached is put back as far as the file held it; a file
  // that the write made longer is cut back to its old length.
  if (!writeOrPutBack(0, image.data(), held.data(), image.size(), *heldCount) &&
      retryOnInterrupt([&] { return ::ftruncate(descriptor_, *oldLength); }) != 0 &&
      !putBackFailure_) {
    putBackFailure_ = FileFailure{"put back", errno};
  }
}

void ReservationFile::truncateTo(off_t size) {
  if (failure_) return;
  if (retryOnInterrupt([&] { return ::ftruncate(descriptor_, size); }) != 0) fail("truncated");
}

void ReservationFile::sync() {
  if (failure_) return;
  if (retryOnInterrupt([&] { return ::fdatasync(descriptor_); }) != 0) {
    fail("synchronised to disk");
  }
}

void ReservationFile::close() {
  if (descriptor_ < 0) return;
  const int descriptor = descriptor_;
  descriptor_ = -1;
  // Linux releases the descriptor even when close fails, so a retry could
  // close a descriptor that another open has been given meanwhile.
  if (::close(descriptor) != 0) fail("closed");
}

// The directory that holds the file's entry: the working directory for a
// bare name.
void ReservationFile::syncDirectory() {
  if (failure_) return;
  const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
  const std::string directoryName = parent.empty() ? "." : parent.string();
  const int directory = retryOnInterrupt(
      [&] { return ::open(directoryName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (directory < 0) {
    fail("synchronised to disk");
    return;
  }
  if (retryOnInterrupt([&] { return ::fsync(directory); }) != 0) fail("synchronised to disk");
  if (::close(directory) != 0) fail("closed");
}

}  // namespace reservations
