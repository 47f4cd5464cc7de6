/*
 * Checks how box states, held errors, the pause switch and the connection are reduced to one tray
 * state with a count, and how that becomes an icon name and a line of text. The summary is
 * computed first and the texts are then chosen from it, so translations change the wording and
 * never the state. The last test runs the whole path through the feed, which asks a callback for
 * the current summary and hands the finished status to a shell.
 */
#include "core/commands/tray_status.hpp"

#include <gtest/gtest.h>


namespace tessary::commands {
namespace {

using sync::SyncMode;
using sync::SyncStatus;

constexpr BoxActivity off{SyncStatus::UNSYNCED, SyncMode::AUTO};
constexpr BoxActivity synced{SyncStatus::SYNCED, SyncMode::AUTO};
constexpr BoxActivity failed{SyncStatus::ERROR, SyncMode::AUTO};
// Differs from the next one in mode alone: both are in progress, and both count as syncing.
constexpr BoxActivity waiting{SyncStatus::IN_PROGRESS, SyncMode::AUTO};
constexpr BoxActivity passing{SyncStatus::IN_PROGRESS, SyncMode::FORCED};
// The status is already UNSYNCED here, so a box being cancelled counts like one that is off.
constexpr BoxActivity cancelling{SyncStatus::UNSYNCED, SyncMode::CANCELLATION_REQUESTED};

struct Case {
  const char* what;
  std::vector<BoxActivity> boxes;
  std::size_t errorCount;
  bool paused;
  bool online;
  TraySummary expected;
  const char* english;
};

TEST(TrayStatus, SummaryAndStatusLineFollowTheBoxStates) {
  // The rows fix the precedence: paused, then syncing, offline, errors, up to date. The count is
  // the number of boxes in progress when syncing, so a passing and a waiting box give 2, and the
  // held operations when there are errors. A failed box with no held operation still gives 1, so
  // the line never says 0 errors. Paused and offline carry 0.
  const std::vector<Case> cases{
      {"no box at all", {}, 0, false, true, {TrayState::up_to_date, 0}, "Up to date"},
      {"boxes off only", {off, cancelling}, 0, false, true, {TrayState::up_to_date, 0}, "Up to date"},
      {"all synced", {synced, synced, off}, 0, false, true, {TrayState::up_to_date, 0}, "Up to date"},
      {"one pass running", {synced, passing}, 0, false, true, {TrayState::syncing, 1}, "Syncing 1 box\u2026"},
      {"a pass and a box waiting for its pass", {passing, waiting, synced}, 0, false, true,
       {TrayState::syncing, 2}, "Syncing 2 boxes\u2026"},
      {"held operations", {synced, failed}, 3, false, true, {TrayState::errors, 3}, "3 sync errors"},
      {"one held operation", {failed}, 1, false, true, {TrayState::errors, 1}, "1 sync error"},
      {"a failed box whose operations were not kept", {failed, synced}, 0, false, true,
       {TrayState::errors, 1}, "1 sync error"},
      {"syncing says more than errors", {failed, passing}, 4, false, true, {TrayState::syncing, 1},
       "Syncing 1 box\u2026"},
      {"no push connection", {synced}, 0, false, false, {TrayState::offline, 0}, "Offline"},
      {"offline says more than errors", {failed}, 2, false, false, {TrayState::offline, 0}, "Offline"},
      {"a pass runs while offline", {passing}, 0, false, false, {TrayState::syncing, 1}, "Syncing 1 box\u2026"},
      {"paused says most", {passing, failed}, 5, true, false, {TrayState::paused, 0}, "Paused"},
      {"paused with nothing synchronised", {off}, 0, true, true, {TrayState::paused, 0}, "Paused"},
  };
  // Texts that have had no translations applied are the English ones.
  const TrayTexts english;
  for (const Case& c : cases) {
    const TraySummary summary = tray_summary(c.boxes, c.errorCount, c.paused, c.online);
    EXPECT_EQ(summary, c.expected) << c.what;
    EXPECT_EQ(english.status_line(summary), c.english) << c.what;
  }
}

TEST(TrayStatus, EachStateHasItsIcon) {
  EXPECT_EQ(tray_icon_name(TrayState::up_to_date), "tessary-drive-up-to-date");
  EXPECT_EQ(tray_icon_name(TrayState::syncing), "tessary-drive-syncing");
  EXPECT_EQ(tray_icon_name(TrayState::errors), "tessary-drive-errors");
  EXPECT_EQ(tray_icon_name(TrayState::paused), "tessary-drive-paused");
  EXPECT_EQ(tray_icon_name(TrayState::offline), "tessary-drive-offline");
}

TEST(TrayStatus, TranslationsReplaceTheTextsTheyNameAndKeepTheOthers) {
  TrayTexts texts;
  // Counted texts come in two forms, chosen by the number: 1 takes the "_one" key and 12 the
  // "_other" key. Each form falls back to English by itself, so errors sent only as "_other" still
  // read "1 sync error" for 1.
  texts.apply({{"status-syncing_one", "Synchronisation de {{count}} box\u2026"},
               {"status-syncing_other", "Synchronisation de {{count}} boxes\u2026"},
               {"status-errors_other", "{{count}} erreurs de synchronisation"},
               {"resume", "Reprendre la synchronisation"},
               {"quit", "Quitter"},              // an item label: not a status text
               {"status-unknown", "ignored"}});
  EXPECT_EQ(texts.status_line({TrayState::syncing, 1}), "Synchronisation de 1 box\u2026");
  EXPECT_EQ(texts.status_line({TrayState::syncing, 12}), "Synchronisation de 12 boxes\u2026");
  EXPECT_EQ(texts.status_line({TrayState::errors, 3}), "3 erreurs de synchronisation");
  EXPECT_EQ(texts.status_line({TrayState::errors, 1}), "1 sync error");  // not sent: English
  EXPECT_EQ(texts.status_line({TrayState::up_to_date, 0}), "Up to date");
  // The label names what a click would do, so the paused state shows the resume text.
  EXPECT_EQ(texts.pause_label(true), "Reprendre la synchronisation");
  EXPECT_EQ(texts.pause_label(false), "Pause syncing");
}

// The feed computes on the caller's thread and hands the status to the main thread.
class StatusShell : public Shell {
 public:
  // Runs the function at once, so shown is already filled when the feed's call returns.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void emit(std::string_view, const nlohmann::json&) override {}
  void set_tray_label(std::string_view, std::string_view) override {}
  void set_tray_status(const TrayStatus& status) override { shown.push_back(status); }
  std::vector<TrayStatus> shown;
};

TEST(TrayStatus, FeedShowsIconLineAndPauseItemInTheLanguageLastSent) {
  StatusShell shell;
  TraySummary now{TrayState::syncing, 2};
  // The summary is captured by reference, so a later change of now is what the feed reads the next
  // time it asks.
  TrayStatusFeed feed(shell, [&now] { return now; });
  feed.refresh();
  now = {TrayState::paused, 0};
  // Changing now shows nothing by itself. Applying translations asks for the summary again and
  // shows a second status without a refresh() call, which is why two are expected.
  feed.apply_translations({{"status-paused", "En pause"}, {"resume", "Reprendre la synchronisation"}});
  // Stops the test if the number is wrong, as the lines below index both entries.
  ASSERT_EQ(shell.shown.size(), 2u);
  EXPECT_EQ(shell.shown[0].icon, "tessary-drive-syncing");
  EXPECT_EQ(shell.shown[0].text, "Syncing 2 boxes\u2026");
  EXPECT_EQ(shell.shown[0].pause_label, "Pause syncing");
  EXPECT_FALSE(shell.shown[0].paused);
  EXPECT_EQ(shell.shown[1].icon, "tessary-drive-paused");
  EXPECT_EQ(shell.shown[1].text, "En pause");
  EXPECT_EQ(shell.shown[1].pause_label, "Reprendre la synchronisation");
  EXPECT_TRUE(shell.shown[1].paused);
}

}  // namespace
}  // namespace tessary::commands
