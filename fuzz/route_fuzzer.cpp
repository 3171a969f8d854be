// libFuzzer target over the route record: any 56 bytes as a record, then any
// sequence of reserve, cancel and status calls. A call may only move the
// reserved count of the class its letter names, by one, within bounds, and
// never touches any other byte. The record's values, as the database stores
// them, make the same record again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Route.h"
#include "captured_output.h"
#include "initial_records.h"
#include "record_fields.h"
#include "record_layout.h"

namespace {

std::int32_t countAt(const unsigned char* bytes, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

void check(bool condition) {
  if (!condition) std::abort();
}

const record_layout::Field kReservedFields[] = {
    record_layout::kReservedA, record_layout::kReservedB, record_layout::kReservedC};
const record_layout::Field kSeatFields[] = {record_layout::kSeatsA, record_layout::kSeatsB,
                                            record_layout::kSeatsC};

// The record's values make a record again, which holds the same values,
// unless a name fills its whole field and so lacks its terminator.
void checkValuesRoundTrip(const Route& route) {
  const record_fields::RecordFields fields = record_fields::fieldsOf(route);
  const bool namesFit =
      fields.transportingSystem.size() < record_layout::kTransportingSystem.size &&
      fields.route.size() < record_layout::kRoute.size;
  const std::optional<Route> rebuilt = record_fields::recordOf(fields);
  check(rebuilt.has_value() == namesFit);
  if (rebuilt) check(record_fields::fieldsOf(*rebuilt) == fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(Route)) return 0;
  const console::CapturedOutput messages;  // the record's messages are not checked here

  Route route = initial_records::placeholderRecord();
  std::memcpy(&route, data, sizeof route);
  checkValuesRoundTrip(route);
  for (std::size_t i = sizeof route; i + 1 < size; i += 2) {
    unsigned char before[sizeof(Route)];
    unsigned char after[sizeof(Route)];
    std::memcpy(before, &route, sizeof route);
    const char letter = char(data[i + 1]);
    const int operation = data[i] % 3;
    if (operation == 0) route.reserve(letter);
    if (operation == 1) route.cancel(letter);
    if (operation == 2) route.printStatus();
    std::memcpy(after, &route, sizeof route);

    const int named = letter == 'A' || letter == 'a'   ? 0
                      : letter == 'B' || letter == 'b' ? 1
                      : letter == 'C' || letter == 'c' ? 2
                                                       : -1;
    const record_layout::Field* count = named >= 0 ? &kReservedFields[named] : nullptr;
    for (std::size_t offset = 0; offset < sizeof route; ++offset) {
      const bool inNamedCount =
          count && operation < 2 && offset >= count->offset && offset < count->offset + count->size;
      if (!inNamedCount) check(before[offset] == after[offset]);
    }
    if (named < 0 || operation == 2) continue;
    const std::int32_t reserved = countAt(before, count->offset);
    const std::int32_t capacity = countAt(before, kSeatFields[named].offset);
    const std::int32_t now = countAt(after, count->offset);
    if (operation == 0) check(now == (reserved < capacity ? reserved + 1 : reserved));
    if (operation == 1) check(now == (reserved > 0 ? reserved - 1 : reserved));
  }
  return 0;
}
