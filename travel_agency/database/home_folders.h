// The folders that the database's client library may take as the home
// folder, where it looks for an account's own files (.pg_service.conf,
// .postgresql/root.crt).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace database {

// The home folder as the library that runs takes it: from libpq 15 on,
// $HOME when it is set and not empty, else the home folder of the
// effective user's account; before 15, the account's alone. Nothing when
// there is none.
std::optional<std::string> libraryHomeFolder();

// Both of those candidates, each once, $HOME first: where the evidence of
// which one the library took is in its own message.
std::vector<std::string> homeFolderCandidates();

}  // namespace database
