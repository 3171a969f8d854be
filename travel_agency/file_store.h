// The seats kept in a reservation file (by default "kratiseis.dat" in the
// working directory): every command opens the file, locks it, works on its
// records and closes it before it returns, so consoles on one machine can
// share the file and nothing is held between commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reservation_file.h"
#include "seat_store.h"

namespace reservations {

class FileStore {
 public:
  explicit FileStore(std::string path = kFileName) : path_(std::move(path)) {}

  // Under a shared lock, into one placeholder record: where the file ends
  // early, the later records repeat what the placeholder last held.
  RecordsRead readRecords(int firstSlot, int count) const;
  // Under an exclusive lock: the record is read, decided, written back and
  // synchronised before its messages are given. A record that the file does
  // not hold whole is never written back.
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation) const;
  // Writes the initial records; gives the error line when that failed.
  std::optional<std::string> resetAll() const;

  // Replaces the whole file (created when missing) by these records, all or
  // nothing, as the reset does; gives the error line when that failed (two
  // lines when the old bytes could not be put back either).
  std::optional<std::string> replaceAll(const std::vector<Route>& records) const;

  // The whole file as it is: its records, or why it could not be read, or
  // the length it has when that is not the length of every record.
  struct WholeFile {
    std::vector<Route> records;
    std::optional<FileFailure> failure;
    std::optional<long long> wrongLength;
  };
  WholeFile readAll() const;

 private:
  // What a replacement of every record ran into: its first failure, and
  // whether a write that failed part way could not put back the old bytes.
  struct Replacement {
    bool opened;  // false: the file could not be opened at all
    std::optional<FileFailure> failure;
    std::optional<reservations::FileFailure> putBackFailure;
  };
  Replacement replaceEveryRecord(const std::vector<Route>& records) const;

  std::string path_;
};

}  // namespace reservations
