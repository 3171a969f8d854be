// The seam between the dialogue and the place where the seats are kept,
// whichever it is: the seat operation that the dialogue asks for, the
// answers that a store gives, and the store that a run works on, chosen
// once in main: the reservation file, or (in a build with database
// support) a database that several machines share. The dialogue reads the
// same either way. The seam names no store, so that each store includes it
// and it includes none of them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Route.h"

// One seat command as the dialogue has gathered it: the record's operation
// that decides it (Route::reserve or Route::cancel) and the letter typed.
struct SeatOperation {
  int (Route::*decide)(char);
  char classLetter;
};

// The records of consecutive slots, or the line that ends the run.
struct RecordsRead {
  std::vector<Route> records;
  std::optional<std::string> errorLine;
};

// What a seat operation has to show: first the record's own messages, which
// a store gives only once the change they announce is stored (or when there
// was no change); then, when set, the error line that ends the run.
struct SeatOperationOutcome {
  std::string messages;
  std::optional<std::string> errorLine;
};

// Any store that gives the three calls below, held behind them.
class SeatStore {
 public:
  template <class Store>
  explicit SeatStore(Store store) : store_(std::make_unique<Held<Store>>(std::move(store))) {}

  // A menu command begins: a store that bounds its waits counts each
  // command's from its first call on.
  void beginCommand() { store_->beginCommand(); }
  RecordsRead readRecords(int firstSlot, int count) {
    return store_->readRecords(firstSlot, count);
  }
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation) {
    return store_->applySeatOperation(slot, operation);
  }
  std::optional<std::string> resetAll() { return store_->resetAll(); }

 private:
  struct Calls {
    virtual ~Calls() = default;
    virtual void beginCommand() = 0;
    virtual RecordsRead readRecords(int firstSlot, int count) = 0;
    virtual SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation) = 0;
    virtual std::optional<std::string> resetAll() = 0;
  };
  template <class Store>
  struct Held final : Calls {
    explicit Held(Store held) : store(std::move(held)) {}
    void beginCommand() override {
      if constexpr (requires { store.beginCommand(); }) store.beginCommand();
    }
    RecordsRead readRecords(int firstSlot, int count) override {
      return store.readRecords(firstSlot, count);
    }
    SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation) override {
      return store.applySeatOperation(slot, operation);
    }
    std::optional<std::string> resetAll() override { return store.resetAll(); }
    Store store;
  };
  std::unique_ptr<Calls> store_;
};
