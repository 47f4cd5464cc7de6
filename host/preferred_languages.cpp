/*
 * Turns locale names into language tags in their order of preference; a name that yields no plain
 * tag is skipped, not reported.
 */
#include "host/preferred_languages.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace tessary::host {
namespace {

bool plain_tag(const std::string& tag) {
  // Taken as unsigned char because std::isalnum is undefined for negative values other than EOF.
  return !tag.empty() && std::ranges::all_of(tag, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-';
  });
}

}  // namespace

std::vector<std::string> to_language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const auto& name : locale_names) {
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX") continue;
    std::ranges::replace(tag, '_', '-');
    // Anything else is not a locale name a web view could use.
    if (!plain_tag(tag)) continue;
    // "fr_FR.UTF-8" and "fr_FR" both come to "fr-FR"; the first keeps its place.
    if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

std::vector<std::string> system_language_tags() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  return to_language_tags(names);
}

}  // namespace tessary::host
