// The store that a run works on, chosen once in main: the reservation file,
// or (in a build with database support) a database that several machines
// share. The dialogue reads the same either way.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "file_store.h"
#include "store_answers.h"
#ifdef TRAVEL_AGENCY_WITH_DATABASE
#include "database_store.h"
#endif

class SeatStore {
 public:
#ifdef TRAVEL_AGENCY_WITH_DATABASE
  using Store = std::variant<FileStore, DatabaseStore>;
#else
  using Store = std::variant<FileStore>;
#endif

  explicit SeatStore(Store store) : store_(std::move(store)) {}

  // A menu command begins: a store that bounds its waits counts each
  // command's from its first call on.
  void beginCommand() {
    std::visit(
        [](auto& store) {
          if constexpr (requires { store.beginCommand(); }) store.beginCommand();
        },
        store_);
  }
  RecordsRead readRecords(int firstSlot, int count) {
    return std::visit([&](auto& store) { return store.readRecords(firstSlot, count); }, store_);
  }
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation) {
    return std::visit([&](auto& store) { return store.applySeatOperation(slot, operation); },
                      store_);
  }
  std::optional<std::string> resetAll() {
    return std::visit([](auto& store) { return store.resetAll(); }, store_);
  }

 private:
  Store store_;
};
