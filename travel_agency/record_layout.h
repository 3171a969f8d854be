// The byte layout of one route record: where each field lies in the 56
// bytes that a Route holds in memory, that the reservation file stores in
// each slot and that the database's columns are read into and out of.
//
//   offset  size  field
//        0     4  reservedA           signed 32-bit, little-endian
//        4     4  reservedB
//        8     4  reservedC
//       12     4  seatsA              the class's capacity
//       16     4  seatsB
//       20     4  seatsC
//       24    10  transportingSystem  text, ending in a zero byte
//       34    22  route               text, ending in a zero byte
//
// The bytes after a text's terminator carry no meaning.
#pragma once

#include <bit>
#include <cstddef>

namespace record_layout {

struct Field {
  std::size_t offset;
  std::size_t size;
};

inline constexpr Field kReservedA{0, 4};
inline constexpr Field kReservedB{4, 4};
inline constexpr Field kReservedC{8, 4};
inline constexpr Field kSeatsA{12, 4};
inline constexpr Field kSeatsB{16, 4};
inline constexpr Field kSeatsC{20, 4};
inline constexpr Field kTransportingSystem{24, 10};
inline constexpr Field kRoute{34, 22};

inline constexpr std::size_t kRecordSize = kRoute.offset + kRoute.size;
static_assert(kRecordSize == 56);

// The integers are stored as the machine holds them; the file's byte order
// is the machine's only where the two agree.
static_assert(std::endian::native == std::endian::little,
              "the reservation file stores little-endian integers");

}  // namespace record_layout
