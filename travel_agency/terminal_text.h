// Text that came from outside this program (the database server, its
// client library, a program that only pretends to be a server) made fit to
// print on the operator's terminal. A terminal takes some characters as
// commands rather than as text to show: ESC and the other C0 controls
// start sequences that move the cursor, clear the screen or set the
// window's title, C1 controls do the same in one character, and the
// bidirectional overrides make the line read otherwise than it is. None of
// them reaches the terminal from here.
#pragma once

#include <string>
#include <string_view>

namespace terminal_text {

// What every character that may not be shown becomes. An ASCII character
// rather than U+FFFD: it is one byte and shows as itself whatever the
// terminal's encoding, and it is what the operator expects in place of a
// character that cannot be shown.
inline constexpr char kReplacement = '?';

// The text as one line: each run of white space (line ends included, the
// line and paragraph separators U+2028 and U+2029 among them) becomes one
// blank, with none at the start or the end; every other
// control character (C0, DEL, C1), every bidirectional mark, embedding,
// override and isolate, and every byte that is not part of valid UTF-8
// becomes kReplacement. Valid UTF-8 text is kept as it is.
std::string printableLine(std::string_view text);

}  // namespace terminal_text
