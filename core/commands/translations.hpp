#pragma once
#include <map>
#include <string>

#include "core/commands/shell.hpp"

namespace tessary::commands {

// Applies the page's tray labels: "quit" -> item "quit", "open-website" -> "website",
// "open-drive" -> "open"; other keys are ignored. Each value becomes the label exactly as
// received. The texts of the sync errors notification are kept (notification_texts.hpp).
// Logs "Translations have been updated." (target "app::i18n") after every call.
// Main thread only (tray labels belong to it).
void set_translations(Shell& shell, const std::map<std::string, std::string>& translations);

}  // namespace tessary::commands
