/*
 * Runs to_language_tags over a table of locale name lists: encodings and modifiers are cut, names
 * that yield no tag are dropped, and the given order is kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/preferred_languages.hpp"

using tessary::host::to_language_tags;
using Names = std::vector<std::string>;

TEST(PreferredLanguages, LocaleNamesBecomeLanguageTagsInOrder) {
  const struct {
    Names names;
    Names tags;
  } cases[] = {
      // What GLib lists for LANG=fr_FR.UTF-8.
      {{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, {"fr-FR", "fr"}},
      // LANGUAGE=fr:en_GB with LANG=fr_FR.UTF-8.
      {{"fr", "en_GB", "en", "C"}, {"fr", "en-GB", "en"}},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "C"}, {"de-DE", "de"}},
      {{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}, {"sr-RS", "sr"}},
      {{"C.UTF-8", "C", "POSIX"}, {}},
      {{}, {}},
      {{"", "fr FR", "fr;x", "pt_BR"}, {"pt-BR"}},
  };
  // Vector equality covers length and order, so a repeated fr-FR fails too.
  for (const auto& c : cases) {
    EXPECT_EQ(to_language_tags(c.names), c.tags);
  }
}
