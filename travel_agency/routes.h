// The routes that the agency sells: every transporting system, its seat
// capacities, its route names in the order of their route numbers, and the
// slots of the reservation file that it owns. The reset, the route
// selection, the listings and the record's capacities all read this table,
// so a route is added or changed here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace routes {

// The routes of each transporting system, in the order of their route numbers.
inline constexpr const char* kTrainRoutes[] = {
    "PATRA-ATHINA", "PATRA-PYRGOS", "ATHINA-THESSALONIKH", "ATHINA-LIANOKLADI", "ATHINA-LARISA"};
inline constexpr const char* kBoatRoutes[] = {"PATRA-ANKONA", "PATRA-VENETIA", "PATRA-BRINTEZI"};
inline constexpr const char* kAirplaneRoutes[] = {"ATHINA-THESSALONIKH", "ATHINA-MILANO",
                                                  "ATHINA-FRANKFOYRTI", "ATHINA-N.YORK"};

struct SeatCapacities {
  std::int32_t a;
  std::int32_t b;
  std::int32_t c;
};

struct TransportingSystem {
  const char* name;  // upper case, as the record stores it
  SeatCapacities seats;
  std::span<const char* const> routeNames;
  // The system's routes lie in consecutive slots from here: route number n
  // is in slot firstSlot + n - 1. Filled in from the order of the table.
  int firstSlot = 0;

  constexpr int routeCount() const { return int(routeNames.size()); }
  constexpr int slotOf(int routeNumber) const { return firstSlot + routeNumber - 1; }
};

namespace detail {

// Gives each system the slots right after those of the systems before it.
template <std::size_t N>
constexpr std::array<TransportingSystem, N> laidOutInSlots(
    std::array<TransportingSystem, N> table) {
  int nextSlot = 0;
  for (TransportingSystem& system : table) {
    system.firstSlot = nextSlot;
    nextSlot += system.routeCount();
  }
  return table;
}

}  // namespace detail

// In the order of the transporting-system menu and of the file's slots.
inline constexpr std::array kTransportingSystems = detail::laidOutInSlots(std::array{
    TransportingSystem{"TRAIN", {6, 12, 0}, kTrainRoutes},
    TransportingSystem{"BOAT", {0, 10, 24}, kBoatRoutes},
    TransportingSystem{"AIRPLANE", {4, 16, 0}, kAirplaneRoutes},
});

// Positions of the systems in the table, for code that names one of them.
enum SystemIndex : std::size_t { kTrain, kBoat, kAirplane };
static_assert(std::string_view(kTransportingSystems[kTrain].name) == "TRAIN");
static_assert(std::string_view(kTransportingSystems[kBoat].name) == "BOAT");
static_assert(std::string_view(kTransportingSystems[kAirplane].name) == "AIRPLANE");

// Every route has one slot of the file.
inline constexpr int kRouteCount =
    kTransportingSystems.back().firstSlot + kTransportingSystems.back().routeCount();

// The record that every operation on the file starts from and reads over:
// a route of no system, with no seats in any class.
inline constexpr const char* kPlaceholderRouteName = "unknown";
inline constexpr TransportingSystem kPlaceholderSystem{"UNKNOWN", {0, 0, 0}, {}};

// The system whose run of slots holds the slot; nullptr beyond the last.
constexpr const TransportingSystem* systemOfSlot(int slot) {
  for (const TransportingSystem& system : kTransportingSystems) {
    if (slot >= system.firstSlot && slot < system.firstSlot + system.routeCount()) return &system;
  }
  return nullptr;
}

// The system of the given stored (upper-case) name, the placeholder's
// included; nullptr for a name that is neither.
constexpr const TransportingSystem* findSystem(std::string_view name) {
  for (const TransportingSystem& system : kTransportingSystems) {
    if (name == system.name) return &system;
  }
  if (name == kPlaceholderSystem.name) return &kPlaceholderSystem;
  return nullptr;
}

}  // namespace routes
