// One pass over the text, decoding UTF-8 as it goes: a character is kept,
// folded into a blank or replaced; a byte that starts no valid sequence is
// replaced on its own, and decoding goes on at the next byte.
#include "terminal_text.h"

#include <cstddef>
#include <cstdint>

namespace terminal_text {

namespace {

// The length of the valid UTF-8 sequence at the start of the text, and the
// character it encodes; a length of 0 when none starts there (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or a
// sequence cut short).
struct Decoded {
  std::size_t length;
  char32_t character;
};

Decoded decodeFirst(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t character = 0;
  // The range of the second byte narrows where the first alone would allow
  // an overlong form, a surrogate or a character beyond U+10FFFF.
  std::uint8_t secondLow = 0x80, secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t low = k == 1 ? secondLow : 0x80;
    const std::uint8_t high = k == 1 ? secondHigh : 0xBF;
    if (byte(k) < low || byte(k) > high) return {0, 0};
    character = (character << 6) | (byte(k) & 0x3F);
  }
  return {length, character};
}

bool isWhiteSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == U'\u2028' || c == U'\u2029';
}

// Characters that a terminal does not show as themselves: the C0 controls,
// DEL and the C1 controls; and those that change the order in which the
// rest of the line is shown (the Arabic letter mark, the left-to-right and
// right-to-left marks, embeddings, overrides and isolates).
bool mayNotBeShown(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u061C' || c == U'\u200E' ||
         c == U'\u200F' || (c >= U'\u202A' && c <= U'\u202E') || (c >= U'\u2066' && c <= U'\u2069');
}

}  // namespace

std::string printableLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool blankPending = false;
  while (!text.empty()) {
    const Decoded decoded = decodeFirst(text);
    const std::size_t length = decoded.length == 0 ? 1 : decoded.length;
    if (decoded.length != 0 && isWhiteSpace(decoded.character)) {
      blankPending = !line.empty();
    } else {
      if (blankPending) line += ' ';
      blankPending = false;
      if (decoded.length == 0 || mayNotBeShown(decoded.character)) {
        line += kReplacement;
      } else {
        line.append(text.substr(0, length));
      }
    }
    text.remove_prefix(length);
  }
  return line;
}

}  // namespace terminal_text
