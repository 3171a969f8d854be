// The change keys' statements.
#include "change_keys.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace change_keys {

const char* const kCreateTable =
    "DO $$ BEGIN IF to_regclass('change_keys') IS NULL AND to_regclass('routes') IS NULL THEN"
    " CREATE TABLE change_keys ("
    " key uuid PRIMARY KEY,"
    " abandoned boolean NOT NULL DEFAULT false,"
    " written_at timestamptz NOT NULL DEFAULT now());"
    " END IF; END $$";

const char* const kNoKey = "00000000-0000-0000-0000-000000000000";

std::string newKey() {
  static std::random_device source;
  std::uint32_t words[4];
  for (std::uint32_t& word : words) word = source();
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", unsigned(words[0]),
                unsigned(words[1] >> 16), unsigned(words[1] & 0xffff), unsigned(words[2] >> 16),
                unsigned(words[2] & 0xffff), unsigned(words[3]));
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

}  // namespace change_keys
