/*
 * Spreads one map of translated texts over the tray item labels, then the notification texts, then
 * the tray's status feed if one has been made.
 */
#include "core/commands/translations.hpp"

#include <string_view>

#include "core/commands/notification_texts.hpp"
#include "core/commands/tray_status.hpp"
#include "core/platform/log.hpp"

namespace tessary::commands {

namespace {

struct TrayKey {
  std::string_view key;
  std::string_view item_id;
};

constexpr TrayKey tray_keys[] = {
    {"quit", "quit"},
    {"open-website", "website"},
    {"open-drive", "open"},
};

}  // namespace

void set_translations(Shell& shell, const std::map<std::string, std::string>& translations) {
  for (const auto& [key, item_id] : tray_keys) {
    // A key missing from the map leaves that item's label as it was, so a partial map changes only
    // what it names; an empty text is still applied.
    if (const auto it = translations.find(std::string(key)); it != translations.end()) {
      shell.set_tray_label(item_id, it->second);
    }
  }
  remember_notification_texts(translations);
  // The status line and the pause item speak the same language.
  if (TrayStatusFeed* feed = program_tray_feed()) feed->apply_translations(translations);
  platform::log::write(platform::log::Level::info, "app::i18n", "Translations have been updated.");
}

}  // namespace tessary::commands
