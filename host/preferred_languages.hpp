#pragma once
#include <string>
#include <vector>

namespace tessary::host {

// The system's language preferences (g_get_language_names order: "fr_FR.UTF-8", "fr_FR",
// "fr", "C") as the BCP 47 tags a web view reports in navigator.languages ("fr-FR", "fr"):
// codeset and modifier dropped, "_" turned into "-", "C"/"POSIX" and repeats left out.
std::vector<std::string> to_language_tags(const std::vector<std::string>& locale_names);

// to_language_tags of this process's g_get_language_names().
std::vector<std::string> system_language_tags();

}  // namespace tessary::host
