// What a message from the network looks like once it may be printed: the
// sequences that a terminal would obey are broken up, the text around them
// is kept.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds raw text to printableLine and compares the single line that comes back. The table pairs
// each input with its expected line, covering white space, control characters, direction marks and
// malformed UTF-8.
struct PrintableCase {
  const char* name;
  std::string text;
  std::string line;
};

// Lets GoogleTest describe a failing case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const PrintableCase& c) { return out << c.name; }

// White space shrinks to one blank and vanishes at both ends. A well-formed control character
// becomes one question mark, even when it takes two bytes as \xc2\x9b does, whereas malformed
// input gives one for each byte, so \xe2\x80 yields two. Some literals are split because a hex
// escape would swallow a following digit or letter such as 2 or c.
const PrintableCase kCases[] = {
    {"PlainTextKept", "relation \"routes\" does not exist", "relation \"routes\" does not exist"},
    {"WhiteSpaceFoldedToOneBlank", "  FATAL:\t password\r\n\n  failed \v\f",
     "FATAL: password failed"},
    {"LineAndParagraphSeparatorsFolded", "one\u2028two\u2029three", "one two three"},
    {"ColourSequence", "\x1b[31mred\x1b[0m", "?[31mred?[0m"},
    {"ClearScreen", "\x1b[2J\x1b[Hfailed", "?[2J?[Hfailed"},
    {"WindowTitle", "\x1b]0;owned\x07rest", "?]0;owned?rest"},
    {"OtherControlsAndDelete",
     std::string("a\0b\x01"
                 "c\x7f"
                 "d",
                 7),
     "a?b?c?d"},
    {"C1IntroducerAsUtf8",
     "\xc2\x9b"
     "2J and \xc2\x9d"
     "0;t\xc2\x9c",
     "?2J and ?0;t?"},
    {"C1IntroducerAsRawByte",
     "\x9b"
     "2Jx\x84",
     "?2Jx?"},
    {"NextLineIsAControlNotABlank",
     "a\xc2\x85"
     "b",
     "a?b"},
    {"BidirectionalOverrides", "abc\u202edcba\u202c \u202a\u202b\u202d", "abc?dcba? ???"},
    {"BidirectionalIsolatesAndMarks", "\u2066a\u2067b\u2068c\u2069 \u200e\u200f\u061c",
     "?a?b?c? ???"},
    {"AccentedUtf8Kept", "ο ρόλος «clerk» δεν υπάρχει, café, 日本, \xf0\x9f\x9a\x86",
     "ο ρόλος «clerk» δεν υπάρχει, café, 日本, \xf0\x9f\x9a\x86"},
    {"Latin1BytesReplaced", "caf\xe9 cr\xe8me", "caf? cr?me"},
    {"SequenceCutShort", "end\xe2\x80", "end??"},
    {"OverlongAndSurrogateForms", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80", "????????"},
    {"BeyondTheLastCharacter", "\xf4\x90\x80\x80\xf8", "?????"},
    {"ReplacementBetweenBlanksKeepsThem", " \x1b \n\x1b ", "? ?"},
};

class PrintableLine : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableLine, ShowsTheTextAndNoCommandOfTheTerminal) {
  EXPECT_EQ(terminal_text::printableLine(GetParam().text), GetParam().line);
}

// The case names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Cases, PrintableLine, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
