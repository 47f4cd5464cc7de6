/*
 * Brings names to decomposed Unicode form through utf8proc and compares names in that form,
 * avoiding the library where the bytes alone settle the answer.
 */
#include "core/sync/model/unicode_nfd.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace tessary::sync {

std::string toNfd(std::string_view text) {
  // Plain ASCII is already in every normal form; most names are, so skip the library there.
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(text);

  utf8proc_uint8_t* out = nullptr;
  // A negative length is an error code, answered with the input as it came. On success the library
  // has allocated the buffer with malloc, hence std::free.
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

bool sameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto ascii = [](std::string_view text) {
    for (const char c : text)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  // Decomposition leaves ASCII as it is, so two ASCII names with different bytes stay different.
  if (ascii(a) && ascii(b)) return false;
  return toNfd(a) == toNfd(b);
}

}  // namespace tessary::sync
