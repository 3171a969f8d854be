// The server's answer codes, read in one place. A code is five characters,
// of which the first two are its class.
#include "batch_ending.h"

#include <string_view>

namespace database {

BatchEnding endingOfFailure(const ServerFailure& failure, bool cancelledHere) {
  const std::string_view code = failure.sqlState;
  // No code: the library's own failure, which is the connection's end.
  // Class 08 is a connection exception; 57P an operator, a shutdown or a
  // crash ending the session. The connection may still look open then.
  if (code.empty() || code.starts_with("08") || code.starts_with("57P")) {
    return BatchEnding::connectionLost;
  }
  if (code == "40001" || code == "40P01") return BatchEnding::conflict;
  if (code == "25006") return BatchEnding::takesNoWrites;
  if (code == "42501") return BatchEnding::missingRight;
  if (code == "42P01") return BatchEnding::missingTable;
  // A not-null violation (23502) of the key's column: the fence.
  if (code == "23502" && failure.table == "console_keys" && failure.column == "key") {
    return BatchEnding::lastChangeMissing;
  }
  // A cancel that this console did not ask for (the server's statement
  // timeout, an administrator) is the server's refusal, told in its words.
  if (code == "57014" && cancelledHere) return BatchEnding::cancelledAtBound;
  return BatchEnding::refused;
}

bool tellsCommittedHereOnly(const char* sqlState, const char* sourceFile) {
  return sqlState != nullptr && sourceFile != nullptr && std::string_view(sqlState) == "01000" &&
         std::string_view(sourceFile) == "syncrep.c";
}

}  // namespace database
