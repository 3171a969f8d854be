// The change keys' statements.
#include "change_keys.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace sql {

const char* const kCreateChangeKeysTable =
    "DO $$ BEGIN IF to_regclass('change_keys') IS NULL AND to_regclass('routes') IS NULL THEN"
    " CREATE TABLE change_keys ("
    " key uuid PRIMARY KEY,"
    " abandoned boolean NOT NULL DEFAULT false,"
    " written_at timestamptz NOT NULL DEFAULT now());"
    " END IF; END $$";

const char* const kNoKey = "00000000-0000-0000-0000-000000000000";

// Drawn from a generator seeded with 128 bits of the system's entropy once
// in each process: the system's own source costs about 23 us a call on
// this machine (four calls a key), which every change would pay. Seeded
// again in a process that a fork made, which would otherwise draw the
// keys of its parent.
std::string newKey() {
  static pid_t seededIn = 0;
  static std::mt19937_64 generator;
  if (seededIn != ::getpid()) {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source()};
    generator.seed(seed);
    seededIn = ::getpid();
  }
  const std::uint64_t high = generator();
  const std::uint64_t low = generator();
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32),
                unsigned(high >> 16 & 0xffff), unsigned(high & 0xffff), unsigned(low >> 48),
                static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

const char* const kRemoveExpired =
    "DELETE FROM change_keys WHERE written_at < now() - interval '1 day'";
const char* const kSettleKey =
    "INSERT INTO change_keys (key, abandoned) VALUES ($1::uuid, true) ON CONFLICT DO NOTHING";
const char* const kConfirmCommitted =
    "UPDATE change_keys SET written_at = written_at WHERE key = $1::uuid AND NOT abandoned";

const char* const kKeysMissing =
    "SELECT to_regclass('routes') IS NOT NULL AND to_regclass('change_keys') IS NULL";

}  // namespace sql
