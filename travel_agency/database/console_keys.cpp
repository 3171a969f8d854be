// The console keys' statements.
#include "console_keys.h"

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <random>

namespace sql {

const char* const kCreateConsoleKeysTable =
    "DO $$ BEGIN IF to_regclass('console_keys') IS NULL AND to_regclass('routes') IS NULL THEN"
    " CREATE TABLE console_keys ("
    " console uuid PRIMARY KEY,"
    " key uuid NOT NULL,"
    " written_at timestamptz NOT NULL DEFAULT now());"
    " END IF; END $$";

// Drawn from a generator seeded with 128 bits of the system's entropy once
// in each process: the system's own source costs about 23 us a call on
// this machine (four calls a key), which every change would pay. Seeded
// again in a process that a fork made, which would otherwise draw the
// keys of its parent: the fork itself marks the seed as its parent's, so
// that no key asks the system which process draws it.
namespace {
bool seeded = false;
}  // namespace

std::string newKey() {
  static std::mt19937_64 generator;
  static const bool forksMarked =
      ::pthread_atfork(nullptr, nullptr, [] { seeded = false; }) == 0;
  if (!seeded || !forksMarked) {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source()};
    generator.seed(seed);
    seeded = forksMarked;
  }
  // Written as the 8-4-4-4-12 hexadecimal groups of a uuid's text.
  const std::uint64_t halves[2] = {generator(), generator()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(36, '-');
  std::size_t at = 0;
  for (const std::uint64_t half : halves) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
      text[at++] = kDigits[(half >> shift) & 0xf];
    }
  }
  return text;
}

std::chrono::nanoseconds rowClock() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

const char* const kRegisterConsole =
    "INSERT INTO console_keys (console, key) VALUES ($1::uuid, $2::uuid)"
    " ON CONFLICT (console) DO UPDATE SET written_at = now()";

const char* const kRemoveExpired =
    "DELETE FROM console_keys WHERE written_at < now() - interval '1 day'";
const char* const kSettleKey =
    "INSERT INTO console_keys AS held (console, key) VALUES ($1::uuid, $3::uuid)"
    " ON CONFLICT (console) DO UPDATE SET"
    " key = CASE WHEN held.key = $2::uuid THEN held.key ELSE $3::uuid END, written_at = now()"
    " RETURNING key = $2::uuid, xmax = 0";

const char* const kRemoveConsole = "DELETE FROM console_keys WHERE console = $1::uuid";

const char* const kKeysMissing =
    "SELECT to_regclass('routes') IS NOT NULL AND to_regclass('console_keys') IS NULL";

}  // namespace sql
