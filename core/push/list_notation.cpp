/*
 * Builds bracketed, one-line lists, writing the separator before each item but the first so none
 * trails.
 */
#include "core/push/list_notation.hpp"

namespace tessary::push {

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    // Quotes inside an item are not escaped.
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

std::string numberList(const std::vector<int>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(items[i]);
  }
  return out + "]";
}

}  // namespace tessary::push
