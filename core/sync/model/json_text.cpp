/*
 * Writes strings as JSON literals and checks that bytes are valid UTF-8. Both jobs rest on one
 * helper that measures the sequence at a position, so the validator accepts a multi-byte sequence
 * exactly when the writer copies it unchanged.
 */
#include "core/sync/model/json_text.hpp"

#include <cstddef>

namespace tessary::sync {

namespace {

// Length of the valid UTF-8 sequence starting at text[i] (a byte >= 0x80), 0 when invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte fixes the length. Continuation bytes (0x80 to 0xbf), 0xc0, 0xc1 and anything
  // above 0xf4 can't start a sequence and give 0.
  const std::size_t length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 && byte < 0xf0 ? 3 : byte >= 0xc2 && byte < 0xe0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  // Refuses overlong forms of code points below U+0800 and the surrogates: 0xed 0xa0 would begin
  // U+D800.
  if (length == 3 && ((byte == 0xe0 && second < 0xa0) || (byte == 0xed && second >= 0xa0))) return 0;
  // Likewise refuses overlong forms below U+10000 and code points above U+10FFFF.
  if (length == 4 && ((byte == 0xf0 && second < 0x90) || (byte == 0xf4 && second >= 0x90))) return 0;
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Appends to what `out` already holds. Each pass copies a clean run, then handles the one byte
// that stopped it.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    // Copy the longest run that needs no escaping in one go.
    std::size_t run = i;
    while (run < size) {
      const auto byte = static_cast<unsigned char>(text[run]);
      if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
        ++run;
      } else if (byte >= 0x80) {
        const std::size_t length = utf8_sequence_length(text, run);
        if (length == 0) break;
        run += length;
      } else {
        break;
      }
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= size) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += "\xef\xbf\xbd";  // not UTF-8: U+FFFD keeps the file valid JSON
        }
    }
    // One byte is consumed even when invalid, so the cut sequence 0xe2 0x82 at the end becomes two
    // U+FFFD.
    ++i;
  }
  out += '"';
}

}  // namespace tessary::sync
