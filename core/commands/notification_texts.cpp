/*
 * Keeps the two notification texts behind a mutex and fills in their placeholders on request. The
 * page's translations replace the texts one by one, so a missing key leaves the earlier text.
 */
#include "core/commands/notification_texts.hpp"

#include <mutex>
#include <string_view>

namespace tessary::commands {

namespace {

constexpr const char* kTitleKey = "sync-errors-notification-title";
constexpr const char* kBodyKey = "sync-errors-notification-body";

std::mutex texts_mutex;
NotificationText texts{"New sync errors", "{{count}} new sync errors in {{box}}"};

// Every occurrence, left to right; the replacement is never searched again.
std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
  // The search resumes after the inserted value; a box named "{{box}}" would otherwise be replaced
  // forever.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

void remember_notification_texts(const std::map<std::string, std::string>& translations) {
  std::lock_guard lock(texts_mutex);
  if (auto it = translations.find(kTitleKey); it != translations.end()) texts.title = it->second;
  if (auto it = translations.find(kBodyKey); it != translations.end()) texts.body = it->second;
}

NotificationText sync_errors_notification(const std::string& box, std::size_t count) {
  NotificationText text;
  {
    std::lock_guard lock(texts_mutex);
    text = texts;
  }
  const std::string number = std::to_string(count);
  // The count goes in before the box name, so a box named "{{count}}" is shown as it is. For 3 and
  // "Plans" the English body reads "3 new sync errors in Plans".
  for (std::string* part : {&text.title, &text.body}) {
    *part = replaced(replaced(*part, "{{count}}", number), "{{box}}", box);
  }
  return text;
}

}  // namespace tessary::commands
