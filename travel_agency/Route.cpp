// Seat bookkeeping and the operator's messages for one route record.
#include "Route.h"

#include <cstddef>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>

#include "record_layout.h"
#include "routes.h"

// The record's bytes are the layout that the stores read and write.
struct Route::Layout {
  static_assert(std::is_standard_layout_v<Route>);
  static_assert(std::is_trivially_copyable_v<Route>);
  static_assert(sizeof(Route) == record_layout::kRecordSize);
  static_assert(offsetof(Route, reservedA) == record_layout::kReservedA.offset);
  static_assert(offsetof(Route, reservedB) == record_layout::kReservedB.offset);
  static_assert(offsetof(Route, reservedC) == record_layout::kReservedC.offset);
  static_assert(offsetof(Route, seatsA) == record_layout::kSeatsA.offset);
  static_assert(offsetof(Route, seatsB) == record_layout::kSeatsB.offset);
  static_assert(offsetof(Route, seatsC) == record_layout::kSeatsC.offset);
  static_assert(offsetof(Route, transportingSystem) == record_layout::kTransportingSystem.offset);
  static_assert(sizeof(Route::transportingSystem) == record_layout::kTransportingSystem.size);
  static_assert(offsetof(Route, route) == record_layout::kRoute.offset);
  static_assert(sizeof(Route::route) == record_layout::kRoute.size);

  // Every name of the route table fits its field with the terminator.
  static constexpr bool fits(const char* name, std::size_t field) {
    return std::char_traits<char>::length(name) < field;
  }
  static constexpr bool everyNameFits() {
    for (const routes::TransportingSystem& system : routes::kTransportingSystems) {
      if (!fits(system.name, sizeof(Route::transportingSystem))) return false;
      for (const char* name : system.routeNames) {
        if (!fits(name, sizeof(Route::route))) return false;
      }
    }
    return fits(routes::kPlaceholderSystem.name, sizeof(Route::transportingSystem)) &&
           fits(routes::kPlaceholderRouteName, sizeof(Route::route));
  }
  // Checked where the class is complete, and so everyNameFits defined.
  static void checkEveryNameFits() { static_assert(everyNameFits()); }
};

namespace {

char toUpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Copies at most N - 1 characters and zero-fills the rest of the field, so
// the field is always terminated and carries no tail of an earlier name.
template <std::size_t N>
void storeText(char (&field)[N], const char* text, bool upperCase) {
  std::size_t length = 0;
  for (; length + 1 < N && text[length] != '\0'; ++length) {
    field[length] = upperCase ? toUpperAscii(text[length]) : text[length];
  }
  std::memset(field + length, 0, N - length);
}

// A field read from a damaged file may lack its terminator: never print
// beyond the field.
template <std::size_t N>
void printText(const char (&field)[N]) {
  std::cout.write(field, std::streamsize(strnlen(field, N)));
}

void reportRoom(std::int32_t reserved, std::int32_t capacity, const char* message) {
  if (reserved < capacity) std::cout << message << std::endl;
}

}  // namespace

Route::Route(const char* routeName, const char* systemName, int reservedInA, int reservedInB,
             int reservedInC)
    : seatsA(0), seatsB(0), seatsC(0) {
  setReservetionForAclass(reservedInA);
  setReservetionForBclass(reservedInB);
  setReservetionForCclass(reservedInC);
  setRoute(routeName);
  // Leave a defined system name behind even if the one given is refused.
  std::memset(transportingSystem, 0, sizeof transportingSystem);
  setTransportingSystem(systemName);
}

int Route::setReservetionForAclass(int count) { return reservedA = count; }
int Route::setReservetionForBclass(int count) { return reservedB = count; }
int Route::setReservetionForCclass(int count) { return reservedC = count; }

void Route::setRoute(const char* routeName) { storeText(route, routeName, false); }

void Route::setTransportingSystem(const char* systemName) {
  storeText(transportingSystem, systemName, true);
  if (const routes::TransportingSystem* system = routes::findSystem(transportingSystem)) {
    seatsA = system->seats.a;
    seatsB = system->seats.b;
    seatsC = system->seats.c;
    return;
  }
  std::cout << "ERROR: There isn't any transporting system with the name: ";
  printTransportingSystem();
  std::cout << std::endl;
}

void Route::printRoute() const { printText(route); }
void Route::printTransportingSystem() const { printText(transportingSystem); }

std::optional<Route::SeatClass> Route::seatClassFor(char classLetter) {
  switch (classLetter) {
    case 'A':
    case 'a':
      return SeatClass{'A', &reservedA, seatsA};
    case 'B':
    case 'b':
      return SeatClass{'B', &reservedB, seatsB};
    case 'C':
    case 'c':
      return SeatClass{'C', &reservedC, seatsC};
    default:
      return std::nullopt;
  }
}

// Counts are compared by order, not equality: a damaged file may hold a
// count beyond its capacity or below zero, and such a class must neither
// sell nor give back seats without end.
int Route::reserve(char classLetter) {
  std::optional<SeatClass> seatClass = seatClassFor(classLetter);
  if (!seatClass) {
    std::cout << "\nERROR: There is not any class with such a name" << std::endl;
    return 0;
  }
  if (*seatClass->reserved >= seatClass->capacity) {
    std::cout << "\nThe " << seatClass->name << " class is full" << std::endl;
    reportRoomBesides(seatClass->name);
    return 0;
  }
  ++*seatClass->reserved;
  std::cout << "\nYour reservation was registered" << std::endl;
  return 0;
}

int Route::cancel(char classLetter) {
  std::optional<SeatClass> seatClass = seatClassFor(classLetter);
  if (!seatClass) {
    std::cout << "\nERROR: There is not any class with such a name" << std::endl;
    return 0;
  }
  if (*seatClass->reserved <= 0) {
    std::cout << "\nThe " << seatClass->name << " class is empty" << std::endl;
    return 0;
  }
  --*seatClass->reserved;
  std::cout << "\nYour reservation was canceled" << std::endl;
  return 0;
}

void Route::reportRoomBesides(char fullClass) const {
  if (fullClass != 'A') checkAclass();
  if (fullClass != 'B') checkBclass();
  if (fullClass != 'C') checkCclass();
}

void Route::checkAclass() const { reportRoom(reservedA, seatsA, "There is some room in A class"); }
void Route::checkBclass() const { reportRoom(reservedB, seatsB, "There is some room in B class"); }
void Route::checkCclass() const { reportRoom(reservedC, seatsC, "There is some room in C class"); }

// Sums and differences are taken in 64 bits: the counts of a damaged file
// may be anything, and the table must still show the true figures.
void Route::printStatus() const {
  const std::int64_t total = std::int64_t{seatsA} + seatsB + seatsC;
  const std::int64_t reserved = std::int64_t{reservedA} + reservedB + reservedC;
  const std::int64_t available = total - reserved;
  const char* const gap = "           ";

  std::cout << "\n\n====================";
  printTransportingSystem();
  std::cout << "======================" << std::endl;
  std::cout << "ROUTE             ";
  printRoute();
  std::cout << std::endl;
  std::cout << "TOTAL SEATS       " << total << std::endl;
  std::cout << "RESERVED SEATS    " << reserved << std::endl;
  std::cout << "AVAILABLE SEATS   " << available << std::endl;
  std::cout << "--------------------RESERVED--------------------" << std::endl;
  std::cout << "        A CLASS     B CLASS     C CLASS" << std::endl;
  std::cout << gap << reservedA << gap << reservedB << gap << reservedC << std::endl;
  std::cout << "--------------------AVAILABLE-------------------" << std::endl;
  std::cout << "        A CLASS     B CLASS     C CLASS" << std::endl;
  std::cout << gap << std::int64_t{seatsA} - reservedA << gap << std::int64_t{seatsB} - reservedB
            << gap << std::int64_t{seatsC} - reservedC << std::endl;
  std::cout << "================================================\n" << std::endl;
}
