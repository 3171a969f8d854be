// What the travel_agency tests compare against: the console's texts as the
// operator sees them, and reservation file images built byte by byte.
#pragma once

#include <cstdint>
#include <string>

#include "process.h"

namespace fixtures {

// Holds the expected console texts and builds reservation file images that tests compare with or
// start from. Texts are string constants, the longer ones joined from shorter ones defined above
// them. Images start in resetImage, which lays out zeroed records and fills them through offsetOf,
// putInt32 and putText; withCount then changes single counts on a copy. The two command builders
// at the end describe how to start the console, plain or with the fault library, for test_support
// to run.
inline const std::string kWelcome = "--WELCOME TO THE DATA BASE OF OUR TRAVEL AGENT--\n";
inline const std::string kMenu =
    "\n\t--MENU--\n"
    "1. Make a reservation\n"
    "2. Cancel a reservation\n"
    "3. Print the status of a specific route of\n"
    "   a specific transporting system\n"
    "4. Exit from the data base\n"
    "5. For RESET or initialization\n";
inline const std::string kSystemQuestion =
    "\nWhich is the transporting system that u want to deal with?\n"
    "1. TRAIN\n"
    "2. BOAT\n"
    "3. AIRPLANE\n";
// Separate from the listings because the kill test appends route names it reads from the file's
// own records.
inline const std::string kListingHeading = "\nSelect the route that you are interested about:\n";
// Route numbers restart at 1 for each system while slots run on: trains fill slots 0 to 4, boats 5
// to 7 and airplanes 8 to 11, so boat route 1 is slot 5.
inline const std::string kTrainListing = kListingHeading +
                                         "1. PATRA-ATHINA\n"
                                         "2. PATRA-PYRGOS\n"
                                         "3. ATHINA-THESSALONIKH\n"
                                         "4. ATHINA-LIANOKLADI\n"
                                         "5. ATHINA-LARISA\n";
inline const std::string kBoatListing = kListingHeading +
                                        "1. PATRA-ANKONA\n"
                                        "2. PATRA-VENETIA\n"
                                        "3. PATRA-BRINTEZI\n";
inline const std::string kAirplaneListing = kListingHeading +
                                            "1. ATHINA-THESSALONIKH\n"
                                            "2. ATHINA-MILANO\n"
                                            "3. ATHINA-FRANKFOYRTI\n"
                                            "4. ATHINA-N.YORK\n";
inline const std::string kReservePrompt = "\nWhat class would you like to reserve? A, B or C\n";
inline const std::string kCancelPrompt = "\nWhat class would you like to cancel? A, B or C\n";
inline const std::string kRegistered = "\nYour reservation was registered\n";
inline const std::string kCanceled = "\nYour reservation was canceled\n";
inline const std::string kNoSuchClass = "\nERROR: There is not any class with such a name\n";
inline const std::string kInvalidAnswer = "ERROR: This was an invalid answer\n";
inline const std::string kInvalidMenuAnswer = "\n" + kInvalidAnswer;
inline const std::string kExitQuestion =
    "\nAre you sure that you want to exit from the data base?  [y/n]\n";
// The repeated question has no blank line before it, so kExitQuestion, which starts with a
// newline, does not fit here.
inline const std::string kWrongExitAnswer =
    "ERROR: This was an invalid answer\n"
    "\nERROR: This was an invalid answer\n"
    "Are you sure that you want to exit from the data base?  [y/n]\n";
inline const std::string kGoodbye = "--GOODBYE--\n";
inline const std::string kCouldNotOpen = "ERROR: File could not be opened\n";
inline const std::string kEndOfInput = "\nERROR: No more input, leaving the data base\n";

// The confirmed exit that ends most dialogues, and what it prints.
inline const std::string kExitInput = "4\ny\n";
// Starts with the menu because the console prints it again before it reads the 4.
inline const std::string kExitOutput = kMenu + kExitQuestion + kGoodbye;

// Byte layout of one record in the reservation file.
inline constexpr std::size_t kRecordSize = 56;
inline constexpr std::size_t kSlots = 12;
// Unscoped, so a field adds to an offset without a cast and also serves alone as an offset into a
// single record. Six four-byte counts, then 10 and 22 bytes of names: 34 + 22 gives kRecordSize.
enum Field : std::size_t {
  reservedA = 0,
  reservedB = 4,
  reservedC = 8,
  seatsA = 12,
  seatsB = 16,
  seatsC = 20,
  systemName = 24,
  routeName = 34,
};

// Slot 3 with reservedB gives 3 * 56 + 4 = 172.
inline std::size_t offsetOf(std::size_t slot, Field field) { return slot * kRecordSize + field; }

// Stores the lowest byte first whatever the host's byte order: 12 becomes 0C 00 00 00. The image
// must already reach offset + 4, since indexing does not grow it.
inline void putInt32(std::string& image, std::size_t offset, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) image[offset + i] = char((bits >> (8 * i)) & 0xFF);
}

inline std::int32_t int32At(const std::string& image, std::size_t offset) {
  std::uint32_t bits = 0;
  // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
  // bytes where char is signed.
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t(std::uint8_t(image[offset + i])) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

inline void putText(std::string& image, std::size_t offset, std::size_t width,
                    const std::string& text) {
  // Clears the whole field first, so a shorter name leaves nothing of an older one behind. The
  // text must fit the width, or it runs into the next field; ATHINA-THESSALONIKH takes 19 of 22
  // bytes.
  image.replace(offset, width, std::string(width, '\0'));
  image.replace(offset, text.size(), text);
}

// The file that a reset writes: every class empty, the capacities of each
// system, the names zero-padded.
inline std::string resetImage() {
  struct Slot {
    const char* system;
    const char* route;
    std::int32_t a, b, c;
  };
  // The position in this table is the slot number in the file, so the order has to match the
  // listings above.
  const Slot slots[kSlots] = {
      {"TRAIN", "PATRA-ATHINA", 6, 12, 0},           {"TRAIN", "PATRA-PYRGOS", 6, 12, 0},
      {"TRAIN", "ATHINA-THESSALONIKH", 6, 12, 0},    {"TRAIN", "ATHINA-LIANOKLADI", 6, 12, 0},
      {"TRAIN", "ATHINA-LARISA", 6, 12, 0},          {"BOAT", "PATRA-ANKONA", 0, 10, 24},
      {"BOAT", "PATRA-VENETIA", 0, 10, 24},          {"BOAT", "PATRA-BRINTEZI", 0, 10, 24},
      {"AIRPLANE", "ATHINA-THESSALONIKH", 4, 16, 0}, {"AIRPLANE", "ATHINA-MILANO", 4, 16, 0},
      {"AIRPLANE", "ATHINA-FRANKFOYRTI", 4, 16, 0},  {"AIRPLANE", "ATHINA-N.YORK", 4, 16, 0},
  };
  // The zero fill also supplies the reserved counts, which the loop never writes.
  std::string image(kSlots * kRecordSize, '\0');
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    putInt32(image, offsetOf(slot, seatsA), slots[slot].a);
    putInt32(image, offsetOf(slot, seatsB), slots[slot].b);
    putInt32(image, offsetOf(slot, seatsC), slots[slot].c);
    putText(image, offsetOf(slot, systemName), 10, slots[slot].system);
    putText(image, offsetOf(slot, routeName), 22, slots[slot].route);
  }
  return image;
}

// The reset image with one reserved count set.
inline std::string withCount(std::string image, std::size_t slot, Field field, std::int32_t value) {
  // The image came in by value, so kReset stays unchanged and calls can be nested to set several
  // counts.
  putInt32(image, offsetOf(slot, field), value);
  return image;
}

// Files that the tests start from.
inline const std::string kReset = resetImage();
// One A seat taken on train route 1.
inline const std::string kOneReserved = withCount(kReset, 0, reservedA, 1);
// Seats taken on two routes, of two systems.
inline const std::string kReservedFile =
    withCount(withCount(kReset, 3, reservedB, 5), 11, reservedC, 2);

inline test_support::Command travelAgency(std::vector<std::string> environment = {}) {
  return {{TRAVEL_AGENCY_BINARY}, std::move(environment)};
}

// The program with test_support's fault library preloaded, configured by
// the given IO_FAULTS_* settings (see io_faults.cpp).
inline test_support::Command travelAgencyWithFaults(std::vector<std::string> settings) {
  // The two literals are joined at compile time, so IO_FAULTS_LIBRARY has to expand to a string
  // literal.
  settings.push_back("LD_PRELOAD=" IO_FAULTS_LIBRARY);
  // The library comes before the sanitizer runtime in a sanitized build.
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return travelAgency(std::move(settings));
}

}  // namespace fixtures
