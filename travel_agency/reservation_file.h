// The reservation file: where each route's record lies, and checked access
// to those records under an advisory lock.
//
// Layout: "kratiseis.dat" in the working directory, one record for each
// route of the route table and nothing else. Slot i starts at byte i * 56;
// which route lies in which slot is the route table's to say. A record is
// the byte image of a Route, laid out as record_layout.h says.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "record_layout.h"
#include "routes.h"

class Route;

namespace reservations {

inline constexpr const char* kFileName = "kratiseis.dat";
inline constexpr int kRecordSize = int{record_layout::kRecordSize};
inline constexpr int kRecordCount = routes::kRouteCount;
inline constexpr off_t kFileSize = off_t{kRecordSize} * kRecordCount;

constexpr off_t offsetOfSlot(int slot) { return off_t{slot} * kRecordSize; }

// The bytes of every record, in slot order: what a reset writes.
using FileImage = std::array<unsigned char, std::size_t{kFileSize}>;
// Puts the byte image of the route into the slot's place in the image.
void placeRecord(FileImage& image, int slot, const Route& route);

// One system call on the file that did not succeed.
struct FileFailure {
  const char* step;  // what could not be done: "opened", "read", "written", ...
  int errorNumber;   // errno as the call left it
};

// "could not be written: Input/output error"
std::string describe(const FileFailure& failure);

// One opening of the reservation file, holding its lock until it is closed.
// Every call on the descriptor is checked; the first failure is kept, and
// later calls then do nothing and report failure too.
class ReservationFile {
 public:
  enum class Access {
    read,    // existing file, shared lock
    update,  // existing file, exclusive lock
    reset,   // created if missing, exclusive lock
  };

  // Opens the file and waits for the lock that the access needs.
  explicit ReservationFile(Access access, std::string path = kFileName);
  // A descriptor still open here belongs to a path that has already failed;
  // it is closed without a further report.
  ~ReservationFile();
  ReservationFile(const ReservationFile&) = delete;
  ReservationFile& operator=(const ReservationFile&) = delete;

  // False when the file could not be opened at all; see failure(). Stays
  // true after close().
  bool opened() const { return opened_; }
  const std::optional<FileFailure>& failure() const { return failure_; }
  // Set when a write failed part way and what it had reached could not be
  // put back either: the record, or the reset's records, may then be half
  // written.
  const std::optional<FileFailure>& putBackFailure() const { return putBackFailure_; }

  // The file's length in bytes; nothing after a failure.
  std::optional<off_t> length();

  // Copies the bytes of the slot's record that the file holds over the
  // leading bytes of the route and returns how many they were: 56 for a
  // whole record, fewer where the file ends inside or before it.
  std::size_t readRecord(int slot, Route& route);
  // The calls below report through failure(); after a failure they do
  // nothing.
  // Writes the updated record over the original one. A write that fails
  // part way puts the original bytes back, so that a record is not left
  // half changed unless the put-back fails too (see putBackFailure()).
  void replaceRecord(int slot, const Route& updated, const Route& original);
  // Writes every record with one positioned write (continued where it moves
  // fewer bytes), so that a run killed at any instant leaves either the old
  // records or the new ones. A write that fails part way puts back the
  // bytes the file held and its length (see putBackFailure()).
  void replaceAllRecords(const FileImage& image);
  // Cuts the file to the given length, or extends it with zeros.
  void truncateTo(off_t size);
  // Forces what was written to stable storage.
  void sync();
  // Releases the lock; a failing close is reported, never retried.
  void close();
  // Makes the file's directory entry durable, for a file that the opening
  // may have created; works after close() too.
  void syncDirectory();

 private:
  void fail(const char* step);
  // Reads up to count bytes; gives how many the file held, or nothing after
  // a failure.
  std::optional<std::size_t> readBytes(off_t offset, unsigned char* bytes, std::size_t count);
  bool writeBytes(off_t offset, const unsigned char* bytes, std::size_t count,
                  std::size_t& written);
  // Writes count bytes of updated; a write that fails part way puts back
  // what it reached of the first originalCount bytes of original. False,
  // with the failure kept, when the write failed; a failed put-back is
  // kept apart.
  bool writeOrPutBack(off_t offset, const unsigned char* updated, const unsigned char* original,
                      std::size_t count, std::size_t originalCount);

  std::string path_;
  int descriptor_ = -1;
  bool opened_ = false;
  std::optional<FileFailure> failure_;
  std::optional<FileFailure> putBackFailure_;
};

}  // namespace reservations
