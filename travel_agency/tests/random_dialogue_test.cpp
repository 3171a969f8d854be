// Thousands of seeded random dialogues against random reservation files.
// Whatever the operator types and whatever the file holds, the program must
// not crash or hang, must change the file only as a command says, and must
// report no change that is not in the file afterwards.
//
// A small model of the console predicts, for each dialogue, the exit status,
// the file's bytes afterwards and how many changes are reported. It follows
// the input token by token as formatted extraction reads it, and the file
// record by record; it knows nothing of the program's texts beyond the two
// success messages.
//
// RANDOM_DIALOGUE_SEED and RANDOM_DIALOGUE_COUNT override the defaults; a
// failure names the seed and the dialogue's number.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

// The operator's input as formatted extraction consumes it.
class InputModel {
 public:
  explicit InputModel(std::string text) : text_(std::move(text)) {}

  // White space, line ends included, is skipped and exactly one character is taken, so the rest of
  // a token stays for the next read: "12" gives '1' and then '2', just as "1\n2" does. Nullopt
  // means that only white space was left.
  std::optional<char> readCharacter() {
    skipSpace();
    if (position_ == text_.size()) return std::nullopt;
    return text_[position_++];
  }

  // A failed read is kept apart from the end of the input because predict() goes back to the menu
  // after the first and ends with status 2 after the second.
  enum class Number { value, invalid, endOfInput };
  // A failed number takes the rest of its line with it.
  Number readNumber(long long& value) {
    skipSpace();
    if (position_ == text_.size()) return Number::endOfInput;
    std::size_t at = position_;
    bool negative = false;
    // At most one sign is taken. "+2" is 2, but "--3" stops at the second minus without a digit,
    // which makes the number invalid.
    if (text_[at] == '+' || text_[at] == '-') negative = text_[at++] == '-';
    const std::size_t digits = at;
    value = 0;
    bool overflow = false;
    while (at < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at]))) {
      value = value * 10 + (text_[at++] - '0');
      // Holding the value at 2^32 keeps the next multiplication by ten far inside long long,
      // however many digits follow. The flag stays set: "99999999999" passes the limit at its
      // tenth digit and is invalid whatever comes after.
      if (value > 1LL << 32) overflow = true, value = 1LL << 32;
    }
    if (negative) value = -value;
    if (at == digits || overflow || value > INT_MAX || value < INT_MIN) {
      const std::size_t lineEnd = text_.find('\n', position_);
      position_ = lineEnd == std::string::npos ? text_.size() : lineEnd + 1;
      return Number::invalid;
    }
    // Reading stops at the first character that is not a digit and leaves it there, so "2x" gives
    // 2 and the x answers the next question.
    position_ = at;
    return Number::value;
  }

 private:
  void skipSpace() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) {
      ++position_;
    }
  }
  std::string text_;
  std::size_t position_ = 0;
};

// What one dialogue must leave behind. The file's bytes matter only when fileExists is true, and
// reportedChanges counts reservations and cancellations but not resets.
struct Prediction {
  int exitStatus = 0;
  bool fileExists = false;
  std::string file;
  int reportedChanges = 0;
};

// Counts and capacities are zero here, so a record of which the file holds nothing has no seat to
// reserve and none to cancel. predict() lays the bytes that the file does hold over this.
std::string placeholderRecord() {
  std::string record(kRecordSize, '\0');
  putText(record, systemName, 10, "UNKNOWN");
  putText(record, routeName, 22, "unknown");
  return record;
}

// Runs the dialogue on the model; ends where the program would end.
Prediction predict(const std::string& input, const std::optional<std::string>& fileBefore) {
  InputModel operatorInput(input);
  bool exists = fileBefore.has_value();
  std::string file = fileBefore.value_or("");
  int changes = 0;
  // Captures by reference, so each call returns the state as it stands at that moment, with the
  // changes made before the dialogue broke off.
  auto end = [&](int status) { return Prediction{status, exists, file, changes}; };
  for (;;) {
    const std::optional<char> choice = operatorInput.readCharacter();
    if (!choice) return end(2);
    if (*choice == '4') {
      // Any other character, 'Y' included, repeats the question, so later tokens meant for the
      // menu are swallowed here until a lowercase y or n turns up.
      for (;;) {
        const std::optional<char> answer = operatorInput.readCharacter();
        if (!answer) return end(2);
        if (*answer == 'y') return end(0);
        if (*answer == 'n') break;
      }
      continue;
    }
    // A reset replaces whatever was there: a missing file appears, a short one becomes whole, and
    // bytes after the last record go. It needs no further answer.
    if (*choice == '5') {
      exists = true;
      file = resetImage();
      continue;
    }
    if (*choice != '1' && *choice != '2' && *choice != '3') continue;

    const std::optional<char> system = operatorInput.readCharacter();
    if (!system) return end(2);
    int firstSlot = 0, routeCount = 0;
    if (*system == '1')
      firstSlot = 0, routeCount = 5;
    else if (*system == '2')
      firstSlot = 5, routeCount = 3;
    else if (*system == '3')
      firstSlot = 8, routeCount = 4;
    else
      continue;
    // The file matters only once the system is a valid one. Without a file, "1 x" still returns to
    // the menu, while "1 2" ends with status 1 before the route number is read.
    if (!exists) return end(1);  // the listing cannot open the file
    long long routeNumber = 0;
    const InputModel::Number read = operatorInput.readNumber(routeNumber);
    if (read == InputModel::Number::endOfInput) return end(2);
    if (read == InputModel::Number::invalid || routeNumber < 1 || routeNumber > routeCount)
      continue;
    // Status has its last answer with the route number. A letter typed after it is read as the
    // next menu choice.
    if (*choice == '3') continue;

    const std::optional<char> letter = operatorInput.readCharacter();
    if (!letter) return end(2);
    // Routes are numbered from 1 within their system: route 2 of system 3 is slot 8 + 2 - 1 = 9,
    // which starts at byte 504.
    const std::size_t slot = std::size_t(firstSlot + routeNumber - 1);
    const std::size_t start = slot * kRecordSize;
    std::string record = placeholderRecord();
    // A file that ends inside the record supplies only its first bytes and the placeholder keeps
    // the rest. With 16 bytes present, the three counts and the A capacity are the file's, and the
    // B and C capacities are zero.
    if (file.size() > start) {
      record.replace(0, std::min(kRecordSize, file.size() - start),
                     file.substr(start, kRecordSize));
    }
    const bool whole = file.size() >= start + kRecordSize;

    const int seatClass = std::string("Aa").find(*letter) != std::string::npos   ? 0
                          : std::string("Bb").find(*letter) != std::string::npos ? 1
                          : std::string("Cc").find(*letter) != std::string::npos ? 2
                                                                                 : -1;
    bool changed = false;
    if (seatClass >= 0) {
      // The three counts come first, four bytes each, and the capacities follow in the same order
      // from byte 12. Class C therefore has its count at 8 and its capacity at 20.
      const std::size_t countAt = std::size_t(seatClass) * 4;
      const std::int32_t reserved = int32At(record, countAt);
      const std::int32_t capacity = int32At(record, 12 + countAt);
      // The two comparisons also keep the arithmetic in range for the extreme counts that
      // randomFile() writes: INT_MAX is never below a capacity, and INT_MIN is not above zero. A
      // count of -3 can still be raised by a reservation, but not lowered by a cancellation.
      if (*choice == '1' && reserved < capacity)
        putInt32(record, countAt, reserved + 1), changed = true;
      if (*choice == '2' && reserved > 0) putInt32(record, countAt, reserved - 1), changed = true;
    }
    // This comes before the file and the tally are touched, so a change to an incomplete record
    // ends the dialogue with the file as it was and nothing more reported. Without a change, an
    // incomplete record is no error.
    if (changed && !whole) return end(1);
    if (whole) file.replace(start, kRecordSize, record);
    if (changed) ++changes;
  }
}

// The kinds are weighted by their case labels: two draws in eleven leave the image intact, two cut
// it inside a record, and each other kind has one. Nullopt stands for no file at all, unlike the
// empty string, which is a file of zero bytes.
std::optional<std::string> randomFile(std::mt19937& random) {
  auto randomBytes = [&](std::size_t count) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = char(random() & 0xFF);
    return bytes;
  };
  std::string image = resetImage();
  switch (random() % 11) {
    case 0:
      return std::nullopt;
    case 1:
      return std::string();
    case 2:  // cut at a record boundary or inside a record
      return image.substr(0, random() % image.size());
    case 3:
      return randomBytes(random() % 800);
    case 4:  // counts anywhere, above capacity and below zero among them
      for (std::size_t slot = 0; slot < kSlots; ++slot) {
        for (Field count : {reservedA, reservedB, reservedC}) {
          const std::int32_t values[] = {0,  1,  -1,      3,       9,
                                         17, 30, INT_MAX, INT_MIN, std::int32_t(random())};
          putInt32(image, offsetOf(slot, count), values[random() % std::size(values)]);
        }
      }
      return image;
    case 5:  // names without their zero byte
      for (std::size_t slot = 0; slot < kSlots; ++slot) {
        image.replace(offsetOf(slot, systemName), 10, std::string(10, char('A' + slot)));
        image.replace(offsetOf(slot, routeName), 22, std::string(22, char('a' + slot)));
      }
      return image;
    case 6:
      // The extra bytes must survive reservations and cancellations, which replace one record in
      // place, but not a reset.
      return image + randomBytes(1 + random() % 100);
    case 7:
    case 8:  // cut inside one record after its counts and capacities
      // Keeps 24 to 55 of the record's 56 bytes, so its seats can be judged but a change cannot be
      // saved. This is the state that leads to status 1 with a file present.
      return image.substr(0, (random() % kSlots) * kRecordSize + 24 + random() % 32);
    default:
      return image;
  }
}

// Commands with mostly valid answers, so that dialogues get far, mixed with
// wrong answers, stray tokens, several answers on a line and early ends.
std::string randomInput(std::mt19937& random) {
  // A choice listed twice is drawn twice as often.
  auto pick = [&](std::initializer_list<const char*> choices) {
    return std::string(*(choices.begin() + random() % choices.size()));
  };
  auto chance = [&](int percent) { return int(random() % 100) < percent; };
  // The empty separator runs answers together: route 3 and letter A become "3A", which still reads
  // as two answers, while two digits in a row may become one larger number.
  auto separator = [&] { return pick({" ", " ", "\n", "\n", "\t", "", "\r\n", "   "}); };
  const int routeCounts[] = {5, 3, 4};

  std::string input;
  const int commands = 1 + int(random() % 12);
  for (int c = 0; c < commands; ++c) {
    // Out of 100: 35 reservations, 20 cancellations, 15 status requests, 8 resets, 10 exits that
    // are not confirmed, and 12 stray tokens.
    const int kind = int(random() % 100);
    if (kind < 70) {  // reserve, cancel or status
      const std::string menu = kind < 35 ? "1" : kind < 55 ? "2" : "3";
      const int system = int(random() % 3);
      input += menu + separator();
      input += (chance(90) ? std::to_string(system + 1) : pick({"0", "4", "x", "-"})) + separator();
      input += (chance(85) ? std::to_string(1 + random() % unsigned(routeCounts[system]))
                           : pick({"0", "-1", "6", "+2", "007", "abc", "99999999999",
                                   "-99999999999", "2147483647", "-2147483648", "2x", "--3"})) +
               separator();
      if (menu != "3")
        input += (chance(85) ? pick({"A", "a", "B", "b", "C", "c"}) : pick({"D", "1", "?"}));
      input += chance(80) ? "\n" : separator();
    } else if (kind < 78) {
      input += "5\n";
    } else if (kind < 88) {
      // No lowercase y is among these, so the dialogue goes on. After Y or x the question stays
      // open and takes in the commands that follow.
      input += "4" + separator() + pick({"n", "Y", "x", "n"}) + "\n";
    } else {
      input += pick({"0", "6", "a", "-", "Y", "12", "4n", "%"}) + separator();
    }
  }
  // The only place that writes a lowercase y, and so the only source of confirmed exits. If an
  // earlier question is still open, the 4 may be taken as its answer instead.
  if (chance(35)) return input + "4\ny\n";
  if (chance(50)) input.resize(random() % (input.size() + 1));  // input ends mid-dialogue
  return input;
}

struct Failure {
  int dialogue;
  std::string what;
};

TEST(RandomDialogues, NeverCrashHangOrMisreportAChange) {
  const unsigned seed = std::getenv("RANDOM_DIALOGUE_SEED")
                            ? unsigned(std::atol(std::getenv("RANDOM_DIALOGUE_SEED")))
                            : 20261222u;
  const int count =
      std::getenv("RANDOM_DIALOGUE_COUNT") ? std::atoi(std::getenv("RANDOM_DIALOGUE_COUNT")) : 3000;

  // Each worker claims the next number from this counter, so no dialogue is run twice and fast
  // workers simply take more of them.
  std::atomic<int> next{0};
  std::mutex failuresGuard;
  std::vector<Failure> failures;
  std::atomic<int> exits[3] = {0, 0, 0};

  auto worker = [&] {
    for (int dialogue = next++; dialogue < count; dialogue = next++) {
      // The generator depends on the seed and the dialogue's number alone, not on the thread or on
      // what ran before, so the order in which workers take dialogues does not alter them.
      std::mt19937 random(seed + unsigned(dialogue) * 7919u);
      const std::optional<std::string> fileBefore = randomFile(random);
      const std::string input = randomInput(random);
      const Prediction expected = predict(input, fileBefore);

      test_support::TemporaryDirectory directory;
      const auto file = directory / "kratiseis.dat";
      if (fileBefore) test_support::writeFile(file, *fileBefore);
      const auto result =
          test_support::run(travelAgency(), directory.path(), input, std::chrono::seconds(30));

      std::ostringstream problem;
      if (result.timedOut) problem << "hung; ";
      if (result.signal != 0) problem << "killed by signal " << result.signal << "; ";
      if (!result.errors.empty())
        problem << "wrote to standard error: " << result.errors.substr(0, 2000) << "; ";
      if (result.exitStatus != expected.exitStatus) {
        problem << "exit status " << result.exitStatus << ", expected " << expected.exitStatus
                << "; ";
      }
      const bool exists = std::filesystem::exists(file);
      if (exists != expected.fileExists) problem << "the file's existence is wrong; ";
      // Bytes are compared only when both sides have a file; a mismatch in existence has been
      // noted just above.
      if (exists && expected.fileExists && test_support::readFile(file) != expected.file) {
        problem << "the file's bytes differ from the intended ones; ";
      }
      int reported = 0;
      for (const std::string& message : {kRegistered, kCanceled}) {
        for (std::size_t at = result.output.find(message); at != std::string::npos;
             at = result.output.find(message, at + 1)) {
          ++reported;
        }
      }
      if (reported != expected.reportedChanges) {
        problem << reported << " changes reported, " << expected.reportedChanges << " made; ";
      }
      // The range check guards the array index, since a run that was killed or went wrong may give
      // another status.
      if (result.exitStatus >= 0 && result.exitStatus <= 2) ++exits[result.exitStatus];
      if (!problem.str().empty()) {
        std::ostringstream what;
        what << problem.str() << "\ninput: " << testing::PrintToString(input)
             << "\nfile: " << (fileBefore ? std::to_string(fileBefore->size()) + " bytes" : "none");
        // Workers finish in any order, so the list is not sorted by dialogue number.
        std::lock_guard lock(failuresGuard);
        failures.push_back({dialogue, what.str()});
      }
    }
  };
  std::vector<std::thread> workers;
  // hardware_concurrency() may return 0 when it cannot tell; the bounds then still give two
  // workers, and never more than eight.
  const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(worker);
  // After the joins nothing else touches the list, so it is read below without the lock.
  for (std::thread& t : workers) t.join();

  for (std::size_t i = 0; i < failures.size() && i < 10; ++i) {
    ADD_FAILURE() << "seed " << seed << ", dialogue " << failures[i].dialogue << ": "
                  << failures[i].what;
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << count << " dialogues failed";
  // The dialogues must reach every way out, or they test little.
  EXPECT_GT(exits[0].load(), count / 20);
  // With the default 3000 dialogues each way out needs more than 150. A very small count still
  // needs one of each, so fewer than three dialogues cannot pass.
  EXPECT_GT(exits[1].load(), count / 20);
  EXPECT_GT(exits[2].load(), count / 20);
  std::cout << count << " dialogues: " << exits[0] << " confirmed exits, " << exits[1]
            << " file failures, " << exits[2] << " ends of input\n";
}

}  // namespace
