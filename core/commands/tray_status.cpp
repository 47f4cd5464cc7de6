/*
 * Turns the activity of the boxes, the error count, the pause and the connection into one state
 * with a count, and that into an icon name, a status line and a pause label for the shell. A
 * refresh asks the summary callback, builds the texts under the feed's mutex and queues the result
 * for the main thread. Translations overlay the built-in English texts and trigger the same
 * refresh. The process-wide feed pointer is atomic and does not own the feed.
 */
#include "core/commands/tray_status.hpp"

#include <atomic>

namespace tessary::commands {

namespace {

// Never destroyed: the push connection's thread may still refresh the tray while the process
// exits, after function statics are gone (a destroyed map answered "map::at" there).
const std::map<std::string, std::string, std::less<>>& english_texts() {
  // This key set is also the filter in TrayTexts::apply and the fallback in TrayTexts::text, so a
  // key missing here can be neither translated nor looked up.
  static const auto* texts = new std::map<std::string, std::string, std::less<>>{
      {"status-up-to-date", "Up to date"},
      {"status-syncing_one", "Syncing {{count}} box\u2026"},
      {"status-syncing_other", "Syncing {{count}} boxes\u2026"},
      {"status-errors_one", "{{count}} sync error"},
      {"status-errors_other", "{{count}} sync errors"},
      {"status-paused", "Paused"},
      {"status-offline", "Offline"},
      {"pause", "Pause syncing"},
      {"resume", "Resume syncing"},
  };
  return *texts;
}

std::string with_count(std::string text, std::size_t count) {
  static constexpr std::string_view placeholder = "{{count}}";
  const std::string number = std::to_string(count);
  // The search resumes behind the inserted number; a text without the placeholder comes back
  // unchanged.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + number.size())) {
    text.replace(at, placeholder.size(), number);
  }
  return text;
}

std::atomic<TrayStatusFeed*> program_feed{nullptr};

}  // namespace

TraySummary tray_summary(const std::vector<BoxActivity>& boxes, std::size_t errorCount, bool paused, bool online) {
  if (paused) return {TrayState::paused, 0};
  std::size_t syncing = 0;
  std::size_t failedBoxes = 0;
  for (const BoxActivity& box : boxes) {
    if (box.status == sync::SyncStatus::UNSYNCED) continue;  // off: nothing to say about it
    // FORCED is tested before ERROR, so a forced box in ERROR counts as work under way, not as a
    // failure.
    if (box.status == sync::SyncStatus::IN_PROGRESS || box.mode == sync::SyncMode::FORCED) ++syncing;
    else if (box.status == sync::SyncStatus::ERROR) ++failedBoxes;
  }
  // The order of these returns is the precedence. Two boxes syncing while offline with 3 errors
  // give {syncing, 2}; when they finish, offline hides the errors; back online it is {errors, 3}.
  // failedBoxes matters only while errorCount is 0.
  if (syncing > 0) return {TrayState::syncing, syncing};
  if (!online) return {TrayState::offline, 0};
  if (errorCount > 0) return {TrayState::errors, errorCount};
  if (failedBoxes > 0) return {TrayState::errors, failedBoxes};
  return {TrayState::up_to_date, 0};
}

std::string tray_icon_name(TrayState state) {
  switch (state) {
    case TrayState::syncing: return "tessary-drive-syncing";
    case TrayState::errors: return "tessary-drive-errors";
    case TrayState::paused: return "tessary-drive-paused";
    case TrayState::offline: return "tessary-drive-offline";
    case TrayState::up_to_date: break;
  }
  return "tessary-drive-up-to-date";
}

void TrayTexts::apply(const std::map<std::string, std::string>& translations) {
  for (const auto& [key, value] : translations) {
    // A key absent from a later call keeps its earlier translation.
    if (english_texts().contains(key)) texts_[key] = value;
  }
}

std::string TrayTexts::text(const std::string& key) const {
  if (auto found = texts_.find(key); found != texts_.end()) return found->second;
  return english_texts().at(key);
}

std::string TrayTexts::status_line(const TraySummary& summary) const {
  // Counts are never 0 here; 1 takes the singular in both languages.
  const char* form = summary.count == 1 ? "_one" : "_other";
  switch (summary.state) {
    case TrayState::syncing: return with_count(text(std::string("status-syncing") + form), summary.count);
    case TrayState::errors: return with_count(text(std::string("status-errors") + form), summary.count);
    case TrayState::paused: return text("status-paused");
    case TrayState::offline: return text("status-offline");
    case TrayState::up_to_date: break;
  }
  return text("status-up-to-date");
}

std::string TrayTexts::pause_label(bool paused) const { return text(paused ? "resume" : "pause"); }

void TrayStatusFeed::refresh() {
  // Called before the lock is taken, so the callback never runs under mutex_.
  const TraySummary summary = summary_();
  TrayStatus status;
  {
    std::lock_guard lock(mutex_);
    status = {tray_icon_name(summary.state), texts_.status_line(summary),
              texts_.pause_label(summary.state == TrayState::paused), summary.state == TrayState::paused};
  }
  // The job owns its status and refers to the shell, not to the feed, so the Shell must live until
  // the job has run.
  shell_.run_on_main([&shell = shell_, status = std::move(status)] { shell.set_tray_status(status); });
}

void TrayStatusFeed::apply_translations(const std::map<std::string, std::string>& translations) {
  {
    std::lock_guard lock(mutex_);
    texts_.apply(translations);
  }
  // The block above has released mutex_ by now; refresh locks it again, and it is not recursive.
  refresh();
}

TrayStatusFeed* program_tray_feed() { return program_feed.load(); }
void set_program_tray_feed(TrayStatusFeed* feed) { program_feed = feed; }

}  // namespace tessary::commands
