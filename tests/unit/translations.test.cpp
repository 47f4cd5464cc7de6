/*
 * Sends set_translations through the dispatcher and checks the three places where it shows: the
 * labels held by a recording shell, the log lines, and the wording of the sync errors
 * notification. A call is either applied as a whole or refused with a message. Labels and texts
 * carry over from one call to the next, so the sends within a test depend on their order.
 */
#include "core/commands/translations.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/commands/base_commands.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/commands/notification_texts.hpp"
#include "core/platform/log.hpp"
#include "core/platform/runtime.hpp"
#include "support/recording_shell.hpp"

namespace tessary::commands {
namespace {

using nlohmann::json;
using Labels = std::map<std::string, std::string>;

class TranslationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock is there because log lines may arrive from another thread. The sink writes to
    // members of the fixture, and TearDown closes the log while they still exist.
    platform::log::set_window_sink([this](const json& payload) {
      std::lock_guard lock(mutex_);
      log_lines_.push_back(payload["message"].get<std::string>());
    });
  }
  void TearDown() override { platform::log::close(); }

  test_support::Outcome send(const json& translations) {
    return test_support::call(dispatcher_, "set_translations", {{"translations", translations}});
  }
  std::size_t update_records() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& line : log_lines_) {
      // Only the end of the line is compared, colour codes included; what comes before it is left
      // open.
      if (line.ends_with("][app::i18n][\x1b[32mINFO\x1b[0m] Translations have been updated.")) ++count;
    }
    return count;
  }

  test_support::RecordingShell shell_;
  platform::Runtime runtime_{1};
  // Built from shell_ and runtime_, so it must stay declared after them.
  Dispatcher dispatcher_{shell_, runtime_, base_command_table()};
  std::mutex mutex_;
  std::vector<std::string> log_lines_;
};

TEST_F(TranslationsTest, AppliesTheThreeKnownKeysAndLogsEveryCall) {
  struct Case {
    json translations;
    Labels labels_after;
  };
  // The rows build on each other: labels_after includes what earlier rows set. "open-drive" ends
  // up under "open" and "open-website" under "website", "open-settings" leaves no trace, and an
  // empty text does replace "Quitter".
  const std::vector<Case> cases = {
      {json::object(), {}},
      {{{"quit", "Quitter"}}, {{"quit", "Quitter"}}},
      {{{"open-drive", "Ouvrir Tessary Drive"}, {"open-settings", "ignored"}},
       {{"quit", "Quitter"}, {"open", "Ouvrir Tessary Drive"}}},
      {{{"open-website", "Aller sur localhost"}, {"quit", ""}},
       {{"quit", ""}, {"open", "Ouvrir Tessary Drive"}, {"website", "Aller sur localhost"}}},
      // Back to English: each value is applied exactly as received, spaces included.
      {{{"open-drive", " Open Tessary Drive "}, {"open-website", "Go to localhost"}, {"quit", "Quit"}},
       {{"quit", "Quit"}, {"open", " Open Tessary Drive "}, {"website", "Go to localhost"}}},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.translations.dump());
    const auto outcome = send(c.translations);
    ++calls;
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, nullptr);
    EXPECT_EQ(shell_.labels(), c.labels_after);
    EXPECT_EQ(update_records(), calls);
  }
}

TEST_F(TranslationsTest, ANonTextValueChangesNothing) {
  ASSERT_TRUE(send({{"quit", "Quitter"}}).ok);
  // Valid text stands beside a bad value in these rows and must not be applied, so the values have
  // to be checked before the first one is used. The second row shows that a bad value under an
  // unknown key is enough.
  const std::vector<json> bad = {
      {{"open-drive", "Ouvrir"}, {"quit", 1}},
      {{"open-drive", "Ouvrir"}, {"other", nullptr}},
      {{"open-drive", "Ouvrir"}, {"quit", {{"text", "Quitter"}}}},
  };
  for (const auto& translations : bad) {
    SCOPED_TRACE(translations.dump());
    const auto outcome = send(translations);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.value.get<std::string>().starts_with("invalid args `translations` for command `set_translations`: invalid type: "))
        << outcome.value;
  }
  const auto missing = test_support::call(dispatcher_, "set_translations", json::object());
  EXPECT_EQ(missing.value,
            "invalid args `translations` for command `set_translations`: command set_translations missing required key translations");
  EXPECT_EQ(shell_.labels(), (Labels{{"quit", "Quitter"}}));
  EXPECT_EQ(update_records(), 1u);
}

// The text function takes neither shell nor dispatcher, so its texts live outside the fixture, and
// the English checks have to come before the first send.
TEST_F(TranslationsTest, TheSyncErrorsNotificationIsEnglishUntilThePageSendsItsTexts) {
  NotificationText english = sync_errors_notification("Reports", 3);
  EXPECT_EQ(english.title, "New sync errors");
  EXPECT_EQ(english.body, "3 new sync errors in Reports");

  ASSERT_TRUE(send({{"sync-errors-notification-title", "Nouvelles erreurs de synchronisation"},
                    {"sync-errors-notification-body", "{{box}} : {{count}} nouvelles erreurs ({{count}})"}})
                  .ok);
  // A box name that looks like a placeholder is written as it is.
  const NotificationText french = sync_errors_notification("{{count}} Rapports", 2);
  EXPECT_EQ(french.title, "Nouvelles erreurs de synchronisation");
  // Both {{count}} marks of the template become 2, but the one inside the box name stays. Filling
  // in the box first and the count over the result would give "2 Rapports".
  EXPECT_EQ(french.body, "{{count}} Rapports : 2 nouvelles erreurs (2)");
  // The tray's keys leave them as they are.
  ASSERT_TRUE(send({{"quit", "Quitter"}}).ok);
  EXPECT_EQ(sync_errors_notification("B", 1).title, "Nouvelles erreurs de synchronisation");
}

}  // namespace
}  // namespace tessary::commands
