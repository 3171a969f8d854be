// The reservation file behind the dialogue's three operations, with the
// console's words for each way the file can fail.
#include "file_store.h"

#include "Route.h"
#include "initial_records.h"
#include "seat_decisions.h"

namespace reservations {

namespace {

const char* const kCouldNotOpen = "ERROR: File could not be opened";

std::string fileError(const FileFailure& failure) {
  return "ERROR: File " + describe(failure);
}

// A write that failed part way and could not put back what it had reached
// has left bytes of both versions: that gets an ERROR line of its own,
// after the line of the failure itself.
std::string withPutBackFailure(std::string errorLine, const char* whatMayBeHalfWritten,
                               const std::optional<FileFailure>& putBackFailure) {
  if (!putBackFailure) return errorLine;
  return errorLine + "\nERROR: " + whatMayBeHalfWritten + " " +
         describe(*putBackFailure);
}

const char* const kRecordsMayBeHalfWritten = "The records may be half written, their old bytes";

}  // namespace

RecordsRead FileStore::readRecords(int firstSlot, int count) const {
  ReservationFile file(ReservationFile::Access::read, path_);
  if (!file.opened()) return {{}, kCouldNotOpen};
  RecordsRead read;
  read.records.reserve(std::size_t(count));
  Route record = initial_records::placeholderRecord();
  for (int k = 0; k < count; ++k) {
    file.readRecord(firstSlot + k, record);
    read.records.push_back(record);
  }
  file.close();
  if (file.failure()) return {{}, fileError(*file.failure())};
  return read;
}

SeatOperationOutcome FileStore::applySeatOperation(int slot, const SeatOperation& operation) const {
  ReservationFile file(ReservationFile::Access::update, path_);
  if (!file.opened()) return {"", kCouldNotOpen};
  Route record = initial_records::placeholderRecord();
  const bool whole = file.readRecord(slot, record) == std::size_t{kRecordSize};
  if (file.failure()) {
    file.close();
    return {"", fileError(*file.failure())};
  }
  const seat_decisions::Decision decision = seat_decisions::decide(record, operation);
  const bool changed = !decision.change.none();
  if (whole) {
    file.replaceRecord(slot, decision.decided, record);
    file.sync();
  }
  file.close();

  if (changed && !whole) {
    return {"", "ERROR: The change was not saved, the route's record is incomplete in the file"};
  }
  const char* const recordMayBeHalfWritten = "The record may be half written, its old bytes";
  if (changed && file.failure()) {
    return {"", withPutBackFailure("ERROR: The change was not saved, the file " +
                                       describe(*file.failure()),
                                   recordMayBeHalfWritten, file.putBackFailure())};
  }
  if (file.failure()) {
    return {decision.messages, withPutBackFailure(fileError(*file.failure()),
                                                  recordMayBeHalfWritten, file.putBackFailure())};
  }
  return {decision.messages, std::nullopt};
}

std::optional<std::string> FileStore::resetAll() const {
  const Replacement replacement = replaceEveryRecord(initial_records::initialRecords());
  if (!replacement.failure) return std::nullopt;
  if (!replacement.opened) return kCouldNotOpen;
  return withPutBackFailure("ERROR: The reset was not completed, the file " +
                                describe(*replacement.failure),
                            kRecordsMayBeHalfWritten, replacement.putBackFailure);
}

std::optional<std::string> FileStore::replaceAll(const std::vector<Route>& records) const {
  const Replacement replacement = replaceEveryRecord(records);
  if (!replacement.failure) return std::nullopt;
  return withPutBackFailure(fileError(*replacement.failure), kRecordsMayBeHalfWritten,
                            replacement.putBackFailure);
}

// Every record is written with one call under the exclusive lock, so that
// neither another console nor a run killed part way ever sees some records
// new and others old. The file is cut to its length only after the records
// are written: a write that fails leaves the earlier records rather than an
// empty file.
FileStore::Replacement FileStore::replaceEveryRecord(const std::vector<Route>& records) const {
  FileImage image{};
  for (std::size_t slot = 0; slot < records.size(); ++slot) {
    placeRecord(image, int(slot), records[slot]);
  }
  ReservationFile file(ReservationFile::Access::reset, path_);
  if (!file.opened()) return {false, file.failure(), std::nullopt};
  file.replaceAllRecords(image);
  file.truncateTo(kFileSize);
  file.sync();
  file.close();
  file.syncDirectory();
  return {true, file.failure(), file.putBackFailure()};
}

FileStore::WholeFile FileStore::readAll() const {
  ReservationFile file(ReservationFile::Access::read, path_);
  WholeFile whole;
  if (!file.opened()) {
    whole.failure = file.failure();
    return whole;
  }
  const std::optional<off_t> length = file.length();
  if (length && *length != kFileSize) whole.wrongLength = *length;
  if (length && !whole.wrongLength) {
    Route record = initial_records::placeholderRecord();
    for (int slot = 0; slot < kRecordCount; ++slot) {
      if (file.readRecord(slot, record) != std::size_t{kRecordSize}) break;
      whole.records.push_back(record);
    }
    // A file cut short while it was read is as wrong as one that was short.
    if (!file.failure() && whole.records.size() != std::size_t{kRecordCount}) {
      whole.wrongLength = off_t(whole.records.size()) * kRecordSize;
      whole.records.clear();
    }
  }
  file.close();
  whole.failure = file.failure();
  if (whole.failure) whole.records.clear();
  return whole;
}

}  // namespace reservations
