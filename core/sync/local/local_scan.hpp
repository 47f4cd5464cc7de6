#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/sync/local/local_entry.hpp"

namespace tessary::sync {

// Every usable item below a box folder, folders before their contents, in listing order.
// Skipped: system and temporary files (folders with their contents; leftover download files
// of an interrupted run are removed), items that are neither
// regular files nor folders, names that are not UTF-8, items gone between the listing and
// their metadata. A failure to list or read metadata otherwise ends the scan with that
// failure (fs::OsError).
std::vector<LocalEntry> buildEntries(const std::string& boxFolder);
// The same items handed to `each` one by one as the scan meets them, so that a large box is
// never held as a list; the entry handed on is only valid during the call.
void scanEntries(const std::string& boxFolder, const std::function<void(const LocalEntry&)>& each);

}  // namespace tessary::sync
