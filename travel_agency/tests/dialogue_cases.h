// The dialogue table: operator input, the exact output and the stored
// records before and after, as reservation file images. Run on the file by
// dialogue_test.cpp and on a database by database_dialogue_test.cpp, with
// the same expected bytes.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "fixtures.h"

namespace fixtures {

// One run of the console from start to end. Both test programs expect the same bytes from it, so a
// case must not depend on where the records are kept unless its files before and after say so.
struct DialogueCase {
  const char* name;
  // No value and an empty string are different starts. Without a file a seat command stops at the
  // route listing with status 1; with an empty file it lists unknown routes and the run goes on.
  std::optional<std::string> fileBefore;  // no value: there is no file
  // White space between answers does not matter, and single-character answers need none: in
  // "12\n3\nB\n" the 1 picks the reservation and the 2 the boats, then come route 3 and class B.
  std::string input;
  // The input is not echoed, so prompts and replies follow each other directly. The tests put
  // kWelcome in front themselves.
  std::string output;  // everything after the welcome line
  // In this table 0 follows a confirmed exit, 1 a file that could not be opened for the listing,
  // and 2 an end of input before the exit was confirmed.
  int exitStatus;
  // Compared byte for byte, so a command that is refused must leave the file exactly as it was, an
  // empty one included.
  std::optional<std::string> fileAfter;  // no value: there is still no file
};

// Keeps GoogleTest's messages to the case's name rather than a dump of the images and the
// dialogue.
inline std::ostream& operator<<(std::ostream& out, const DialogueCase& c) { return out << c.name; }

// The menu pass of a seat command up to its class question.
inline std::string seatDialogue(const std::string& listing, const std::string& prompt) {
  // The listing must bring its own heading, since the program prints kListingHeading even when it
  // then fails to open the file. What follows the prompt, such as kRegistered or a refusal, is
  // added by the case.
  return kMenu + kSystemQuestion + listing + prompt;
}
inline std::string reserveOn(const std::string& listing) {
  // The result ends at the class question, so the same text serves a seat that is registered, a
  // class that is full and an input that ends there.
  return seatDialogue(listing, kReservePrompt);
}
inline std::string cancelOn(const std::string& listing) {
  return seatDialogue(listing, kCancelPrompt);
}

// For commands given several times in a row. A count of zero or less gives an empty string.
inline std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Train route 1 after a reset: 6 A and 12 B seats make the total of 18, all of them available. In
// each table available is capacity less reserved, by class and in total; the boat below has 10 B
// and 24 C seats with 3 and 5 taken, so 7 and 19 remain, and 34 less 8 gives 26.
inline const std::string kPatraAthinaStatus =
    "\n\n====================TRAIN======================\n"
    "ROUTE             PATRA-ATHINA\n"
    "TOTAL SEATS       18\n"
    "RESERVED SEATS    0\n"
    "AVAILABLE SEATS   18\n"
    "--------------------RESERVED--------------------\n"
    "        A CLASS     B CLASS     C CLASS\n"
    "           0           0           0\n"
    "--------------------AVAILABLE-------------------\n"
    "        A CLASS     B CLASS     C CLASS\n"
    "           6           12           0\n"
    "================================================\n\n";

// The only system with class C seats.
inline const std::string kPatraVenetiaStatus =
    "\n\n====================BOAT======================\n"
    "ROUTE             PATRA-VENETIA\n"
    "TOTAL SEATS       34\n"
    "RESERVED SEATS    8\n"
    "AVAILABLE SEATS   26\n"
    "--------------------RESERVED--------------------\n"
    "        A CLASS     B CLASS     C CLASS\n"
    "           0           3           5\n"
    "--------------------AVAILABLE-------------------\n"
    "        A CLASS     B CLASS     C CLASS\n"
    "           0           7           19\n"
    "================================================\n\n";

// What the status shows for a route when the file is empty: there is no record to read, so names
// fall back to unknown and all counts to 0. With 0 seats a reservation there is answered as a full
// class, with no other class offered, and the file stays empty.
inline const std::string kPlaceholderStatus =
    "\n\n====================UNKNOWN======================\n"
    "ROUTE             unknown\n"
    "TOTAL SEATS       0\n"
    "RESERVED SEATS    0\n"
    "AVAILABLE SEATS   0\n"
    "--------------------RESERVED--------------------\n"
    "        A CLASS     B CLASS     C CLASS\n"
    "           0           0           0\n"
    "--------------------AVAILABLE-------------------\n"
    "        A CLASS     B CLASS     C CLASS\n"
    "           0           0           0\n"
    "================================================\n\n";

// The number of routes does not come from the file: an empty one still lists the four airplane
// routes, and route 2 can still be chosen.
inline const std::string kUnknownAirListing =
    kListingHeading + "1. unknown\n2. unknown\n3. unknown\n4. unknown\n";

// Boat route 1 is slot 5 and has 10 B seats, so this is the image after ten reservations. The
// eleventh in FillBoatBThenOneMore is refused and leaves it unchanged; only class C is offered
// instead, as class A has no seats on a boat.
inline std::string boatBFull() { return withCount(kReset, 5, reservedB, 10); }

// A route's slot is the number of routes in the systems before it plus its own number less 1: boat
// route 3 is 5 + 3 - 1 = 7, airplane route 4 is 8 + 4 - 1 = 11. Expected images use the slot,
// inputs the route number. After a bad route number the rest of its line is dropped: in "1 1
// 99999999999 A" the A would otherwise reach the menu and add an invalid answer to the output.
// Most runs end in 4 and y, because input that just stops gives status 2.
inline const DialogueCase kDialogueCases[] = {
    // The menu and the exit confirmation.
    {"ExitConfirmed", std::nullopt, "4\ny\n", kExitOutput, 0, std::nullopt},
    {"ExitDeclinedShowsMenuAgain", kReset, "4\nn\n4\ny\n", kMenu + kExitQuestion + kExitOutput, 0,
     kReset},
    {"UpperCaseYIsWrongThenYes", kReset, "4\nY\nx\ny\n",
     kMenu + kExitQuestion + kWrongExitAnswer + kWrongExitAnswer + kGoodbye, 0, kReset},
    {"ExitAndAnswerOnOneLine", kReset, "4y\n", kExitOutput, 0, kReset},
    {"InvalidMenuAnswers", kReset, "0\n6\na\n-\n4\ny\n",
     repeat(kMenu + kInvalidMenuAnswer, 4) + kExitOutput, 0, kReset},
    {"WhiteSpaceBeforeTheAnswer", std::nullopt, "\n\n   5\n4\ny\n", kMenu + kExitOutput, 0, kReset},

    // The reset.
    {"ResetCreatesTheFile", std::nullopt, "5\n4\ny\n", kMenu + kExitOutput, 0, kReset},
    {"ResetRepairsALongerFile", kReset + "trailing bytes", "5\n4y\n", kMenu + kExitOutput, 0,
     kReset},
    {"ResetRepairsAShorterFile", kReset.substr(0, 100), "5\n4y\n", kMenu + kExitOutput, 0, kReset},
    {"ResetClearsReservations", withCount(withCount(kReset, 0, reservedA, 3), 11, reservedB, 7),
     "5\n4y\n", kMenu + kExitOutput, 0, kReset},

    // Reservations.
    {"ReserveTrainRouteThreeA", kReset, "1\n1\n3\nA\n4\ny\n",
     reserveOn(kTrainListing) + kRegistered + kExitOutput, 0, withCount(kReset, 2, reservedA, 1)},
    {"ReserveAnswersOnOneLineLowerCase", kReset, "1 1 3 a\n4y\n",
     reserveOn(kTrainListing) + kRegistered + kExitOutput, 0, withCount(kReset, 2, reservedA, 1)},
    {"MenuAndSystemAnswerInOneToken", kReset, "12\n3\nB\n4y\n",
     reserveOn(kBoatListing) + kRegistered + kExitOutput, 0, withCount(kReset, 7, reservedB, 1)},
    {"BoatAClassHasNoSeats", kReset, "1 2 1 A\n4y\n",
     reserveOn(kBoatListing) +
         "\nThe A class is full\nThere is some room in B class\nThere is some room in C class\n" +
         kExitOutput,
     0, kReset},
    {"TrainCClassHasNoSeats", kReset, "1 1 1 c\n4y\n",
     reserveOn(kTrainListing) +
         "\nThe C class is full\nThere is some room in A class\nThere is some room in B class\n" +
         kExitOutput,
     0, kReset},
    {"FillBoatBThenOneMore", kReset, repeat("1 2 1 B\n", 11) + "4y\n",
     repeat(reserveOn(kBoatListing) + kRegistered, 10) + reserveOn(kBoatListing) +
         "\nThe B class is full\nThere is some room in C class\n" + kExitOutput,
     0, boatBFull()},
    {"FullTrainAShowsOnlyBRoom", withCount(kReset, 0, reservedA, 6), "1 1 1 A\n4y\n",
     reserveOn(kTrainListing) + "\nThe A class is full\nThere is some room in B class\n" +
         kExitOutput,
     0, withCount(kReset, 0, reservedA, 6)},
    {"ClassLetterThatNamesNoClass", kReset, "1 3 1 D\n4y\n",
     reserveOn(kAirplaneListing) + kNoSuchClass + kExitOutput, 0, kReset},
    {"ReserveThenCancelLeavesTheFileAsItWas", kReset, "1 3 4 B\n2 3 4 b\n4y\n",
     reserveOn(kAirplaneListing) + kRegistered + cancelOn(kAirplaneListing) + kCanceled +
         kExitOutput,
     0, kReset},

    // Cancellations.
    {"CancelOnEmptyClass", kReset, "2\n1\n1\nA\n4y\n",
     cancelOn(kTrainListing) + "\nThe A class is empty\n" + kExitOutput, 0, kReset},
    {"CancelOnClassWithoutSeats", withCount(kReset, 9, reservedC, 0), "2 3 2 c\n4y\n",
     cancelOn(kAirplaneListing) + "\nThe C class is empty\n" + kExitOutput, 0, kReset},
    {"CancelAReservation", withCount(kReset, 6, reservedC, 5), "2 2 2 C\n4y\n",
     cancelOn(kBoatListing) + kCanceled + kExitOutput, 0, withCount(kReset, 6, reservedC, 4)},

    // The status table.
    {"StatusOfPatraAthina", kReset, "3\n1\n1\n4y\n",
     kMenu + kSystemQuestion + kTrainListing + kPatraAthinaStatus + kExitOutput, 0, kReset},
    {"StatusOfBoatPatraVenetia", withCount(withCount(kReset, 6, reservedB, 3), 6, reservedC, 5),
     "3 2 2\n4y\n", kMenu + kSystemQuestion + kBoatListing + kPatraVenetiaStatus + kExitOutput, 0,
     withCount(withCount(kReset, 6, reservedB, 3), 6, reservedC, 5)},
    {"StatusRouteNumberOutOfRange", kReset, "3 1 6\n4y\n",
     kMenu + kSystemQuestion + kTrainListing + kInvalidAnswer + kExitOutput, 0, kReset},
    {"StatusWrongSystem", kReset, "3 9\n4y\n",
     kMenu + kSystemQuestion + kInvalidMenuAnswer + kExitOutput, 0, kReset},

    // Wrong answers to the system and route questions.
    {"WrongSystemAnswers", kReset, "1 0\n2 4\n3 x\n4y\n",
     repeat(kMenu + kSystemQuestion + kInvalidMenuAnswer, 3) + kExitOutput, 0, kReset},
    {"RouteNumbersOutOfRange", kReset, "1 1 0\n1 1 -1\n2 1 6\n1 2 4\n2 3 5\n4y\n",
     repeat(kMenu + kSystemQuestion + kTrainListing + kInvalidAnswer, 3) +
         repeat(kMenu + kSystemQuestion + kBoatListing + kInvalidAnswer, 1) +
         repeat(kMenu + kSystemQuestion + kAirplaneListing + kInvalidAnswer, 1) + kExitOutput,
     0, kReset},
    // The rest of the line goes with a route number that is no number.
    {"RouteNumberThatIsNoNumber", kReset, "1 1 abc 1 A\n4y\n",
     kMenu + kSystemQuestion + kTrainListing + kInvalidAnswer + kExitOutput, 0, kReset},
    {"RouteNumberBeyond32Bits", kReset, "1 1 99999999999 A\n1 1 -99999999999\n4y\n",
     repeat(kMenu + kSystemQuestion + kTrainListing + kInvalidAnswer, 2) + kExitOutput, 0, kReset},
    {"RouteNumberWithSignAndZeros", kReset, "1 1 +003 A\n4y\n",
     reserveOn(kTrainListing) + kRegistered + kExitOutput, 0, withCount(kReset, 2, reservedA, 1)},

    // No file, and an empty file.
    {"ReserveWithoutFile", std::nullopt, "1\n1\n1\nA\n",
     kMenu + kSystemQuestion + kListingHeading + kCouldNotOpen, 1, std::nullopt},
    {"CancelWithoutFile", std::nullopt, "2 2\n",
     kMenu + kSystemQuestion + kListingHeading + kCouldNotOpen, 1, std::nullopt},
    {"StatusWithoutFile", std::nullopt, "3 3\n",
     kMenu + kSystemQuestion + kListingHeading + kCouldNotOpen, 1, std::nullopt},
    {"ReserveOnEmptyFile", "", "1 3 2 A\n4y\n",
     reserveOn(kUnknownAirListing) + "\nThe A class is full\n" + kExitOutput, 0, ""},
    {"StatusOnEmptyFile", "", "3 3 2\n4y\n",
     kMenu + kSystemQuestion + kUnknownAirListing + kPlaceholderStatus + kExitOutput, 0, ""},

    // The end of input ends the run at once, at every question.
    {"EndOfInputAtMenu", kReset, "", kMenu + kEndOfInput, 2, kReset},
    {"EndOfInputAtExitQuestion", kReset, "4\n", kMenu + kExitQuestion + kEndOfInput, 2, kReset},
    {"EndOfInputAfterWrongExitAnswer", kReset, "4 q",
     kMenu + kExitQuestion + kWrongExitAnswer + kEndOfInput, 2, kReset},
    {"EndOfInputAtSystem", kReset, "1\n", kMenu + kSystemQuestion + kEndOfInput, 2, kReset},
    {"EndOfInputAtRouteNumber", kReset, "2 1\n  \n",
     kMenu + kSystemQuestion + kTrainListing + kEndOfInput, 2, kReset},
    {"EndOfInputAtClass", kReset, "1 1 1", reserveOn(kTrainListing) + kEndOfInput, 2, kReset},
    {"EndOfInputWithoutFile", std::nullopt, "", kMenu + kEndOfInput, 2, std::nullopt},
};

}  // namespace fixtures
