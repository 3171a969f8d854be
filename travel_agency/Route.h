// The record of one route: its seat counts and capacities per class and its
// names, laid out byte for byte as one record of the reservation file.
#pragma once

#include <cstdint>
#include <optional>

class Route {
 public:
  // Stores the counts and the route name, then sets the system name and,
  // from it, the capacities (reporting a name outside the capacity table).
  Route(const char* routeName, const char* systemName, int reservedInA, int reservedInB,
        int reservedInC);
  ~Route() = default;

  int setReservetionForAclass(int count);
  int setReservetionForBclass(int count);
  int setReservetionForCclass(int count);

  // Names that do not fit their field are cut short; the field always keeps
  // its terminator and the bytes after it are zero.
  void setRoute(const char* routeName);
  // Stores the name in upper case and sets the capacities from it; a name
  // that is not in the capacity table is reported and leaves them as they were.
  void setTransportingSystem(const char* systemName);

  // Both write the name and nothing else: the caller ends the line.
  void printRoute() const;
  void printTransportingSystem() const;

  // Take or give back one seat of the class named by the letter (A, B, C in
  // either case) and tell the operator what happened. Always return 0.
  int reserve(char classLetter);
  int cancel(char classLetter);

  // Report that a class still has room; silent when it has none.
  void checkAclass() const;
  void checkBclass() const;
  void checkCclass() const;

  void printStatus() const;

 private:
  // The checks that the record's bytes are the layout that the stores read
  // and write (Route.cpp).
  struct Layout;

  struct SeatClass {
    char name;
    std::int32_t* reserved;
    std::int32_t capacity;
  };
  std::optional<SeatClass> seatClassFor(char classLetter);
  void reportRoomBesides(char fullClass) const;

  // The fields are the record: their order, widths and the absence of any
  // other data member are what the reservation file stores.
  std::int32_t reservedA;
  std::int32_t reservedB;
  std::int32_t reservedC;
  std::int32_t seatsA;
  std::int32_t seatsB;
  std::int32_t seatsC;
  char transportingSystem[10];
  char route[22];
};
