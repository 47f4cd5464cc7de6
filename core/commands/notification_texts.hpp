#pragma once
#include <cstddef>
#include <map>
#include <string>

namespace tessary::commands {

// The desktop notification of new sync errors, in the user's language: the page sends the texts
// with the tray's (set_translations); until then, English.
struct NotificationText {
  std::string title;
  std::string body;
};

// Keeps "sync-errors-notification-title" and "sync-errors-notification-body" when present; other
// keys are ignored. Any thread.
void remember_notification_texts(const std::map<std::string, std::string>& translations);

// The notification for `count` new errors in the box named `box`: "{{count}}" and "{{box}}"
// of the texts replaced.
NotificationText sync_errors_notification(const std::string& box, std::size_t count);

}  // namespace tessary::commands
