/*
 * Turns the raw topic and body bytes of a push message into one line of well-formed UTF-8 text.
 * utf8Lossy walks the input, asks validSequence about each position, and either copies the whole
 * sequence or writes one replacement character for the bad bytes. Topic and body are cleaned
 * separately, so a sequence cut off at the end of the topic cannot run into the separator.
 */
#include "core/push/push_event.hpp"

namespace tessary::push {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `invalid` set to how many bytes form
// the maximal invalid prefix (at least 1).
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& invalid) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  invalid = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // E0 and F0 raise the low bound to shut out overlong forms, and F4 lowers the high bound to stop
  // at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) {
      // The k bytes before this one fitted, so they count as one error. E2 82 41 fails at k = 2:
      // two bytes become one U+FFFD and 41 is read again as "A".
      invalid = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      invalid = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalid = 0;
    const std::size_t length = validSequence(bytes, i, invalid);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      // invalid is at least 1, so the loop moves forward on bad input too.
      i += invalid;
    }
  }
  return out;
}

std::string pushEventText(std::string_view topic, std::string_view body) {
  std::string text = utf8Lossy(topic);
  text += ": ";
  text += utf8Lossy(body);
  return text;
}

}  // namespace tessary::push
