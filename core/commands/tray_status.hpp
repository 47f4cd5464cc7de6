#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/shell.hpp"
#include "core/sync/state/box_state.hpp"

namespace tessary::commands {

// What the tray says about all synchronised boxes, most pressing first: the user's pause, then
// work under way, then a missing push connection (remote changes wait for the next pass), then
// refused, conflicting or failed changes, else up to date.
enum class TrayState { up_to_date, syncing, errors, paused, offline };

struct TraySummary {
  TrayState state = TrayState::up_to_date;
  std::size_t count = 0;  // boxes being synchronised, or sync errors
  bool operator==(const TraySummary&) const = default;
};

// One box as the tray sees it.
struct BoxActivity {
  sync::SyncStatus status = sync::SyncStatus::UNSYNCED;
  sync::SyncMode mode = sync::SyncMode::AUTO;
};

// `errorCount` counts the held operations of every box (the header's count); a box in ERROR
// whose operations are gone (a restart) still counts once.
TraySummary tray_summary(const std::vector<BoxActivity>& boxes, std::size_t errorCount, bool paused, bool online);

// The icon of a state, one SVG per state in the hicolor theme: "tessary-drive-up-to-date",
// "tessary-drive-syncing", "tessary-drive-errors", "tessary-drive-paused", "tessary-drive-offline".
std::string tray_icon_name(TrayState state);

// The tray's own texts: English by default, replaced by the page's translations (the keys of
// the catalogue's "system-tray" group below, with "{{count}}" where the number goes and the
// suffixes "_one" / "_other" for the plural forms).
class TrayTexts {
 public:
  // Keys: "status-up-to-date", "status-syncing_one", "status-syncing_other",
  // "status-errors_one", "status-errors_other", "status-paused", "status-offline", "pause",
  // "resume". Other keys are ignored; each value is used as received.
  void apply(const std::map<std::string, std::string>& translations);
  // The status line for a summary, e.g. "Syncing 2 boxes…", "3 sync errors".
  std::string status_line(const TraySummary& summary) const;
  // The pause item's label: "Pause syncing", or "Resume syncing" while paused.
  std::string pause_label(bool paused) const;

 private:
  std::string text(const std::string& key) const;
  std::map<std::string, std::string, std::less<>> texts_;
};

// The tray status of the program: the one TrayTexts of the process and what the tray shows now.
// `refresh` is called from any thread after any change (box states, pause, push connection,
// translations) and hands the new status to the shell's main thread.
class TrayStatusFeed {
 public:
  using Summary = std::function<TraySummary()>;
  TrayStatusFeed(Shell& shell, Summary summary) : shell_(shell), summary_(std::move(summary)) {}

  void refresh();
  void apply_translations(const std::map<std::string, std::string>& translations);

 private:
  Shell& shell_;
  Summary summary_;
  mutable std::mutex mutex_;
  TrayTexts texts_;
};

// The program's feed once the command table made it (null before, and in tests without it).
TrayStatusFeed* program_tray_feed();
void set_program_tray_feed(TrayStatusFeed* feed);

}  // namespace tessary::commands
