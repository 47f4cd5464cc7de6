// The commands rely on run_on_main to queue work on the main loop in order, from any thread,
// and never to run it re-entrantly inside the caller; and on open_uri to say when the desktop
// has no program for an address.
#include <glib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/desktop_shell.hpp"

using tessary::host::DesktopShell;

namespace {

// Runs the default main context until `done` is set by queued work, or fails after a bound.
void run_main_loop_until(const bool& done) {
  const gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(done) << "the queued work never ran";
}

}  // namespace

TEST(DesktopShell, RunOnMainQueuesInOrderAndNeverRunsInline) {
  DesktopShell shell;
  std::vector<int> order;
  bool done = false;
  shell.run_on_main([&] {
    order.push_back(1);
    // Queued from inside queued work: runs after what was already waiting.
    shell.run_on_main([&] {
      order.push_back(4);
      done = true;
    });
  });
  shell.run_on_main([&] { order.push_back(2); });
  shell.run_on_main([&] { order.push_back(3); });
  EXPECT_TRUE(order.empty());
  run_main_loop_until(done);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DesktopShell, WorkFromOtherThreadsRunsOnTheMainThread) {
  DesktopShell shell;
  const auto main_thread = std::this_thread::get_id();
  std::mutex mutex;
  int ran = 0;
  bool all_on_main = true;
  bool done = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int j = 0; j < 25; ++j) {
        shell.run_on_main([&] {
          std::lock_guard lock(mutex);
          all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
          done = ++ran == 100;
        });
      }
    });
  }
  for (auto& worker : workers) worker.join();
  run_main_loop_until(done);
  EXPECT_EQ(ran, 100);
  EXPECT_TRUE(all_on_main);
}

TEST(DesktopShell, EventsAndRepliesBeforeThePageExistsAreDropped) {
  // Log records are emitted from the very start, before the window; nothing may crash.
  DesktopShell shell;
  shell.emit("log://log", {{"message", "early"}, {"level", 3}});
  shell.resolve(1, true, nullptr);
  shell.set_tray_label("quit", "Quitter");
  bool done = false;
  shell.run_on_main([&] { done = true; });
  run_main_loop_until(done);
}

TEST(DesktopShell, OpeningSaysWhenNoProgramTookTheAddress) {
  // A desktop that knows one program, for https links; it writes down what it was given.
  const std::string root = std::string(g_get_tmp_dir()) + "/tessary-open-" + std::to_string(g_get_monotonic_time());
  const std::string applications = root + "/data/applications";
  const std::string opened = root + "/opened";
  ASSERT_EQ(g_mkdir_with_parents(applications.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents((root + "/config").c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents((applications + "/browser.desktop").c_str(),
                                  ("[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/sh -c 'echo \"$1\" > " +
                                   opened + "' sh %u\nMimeType=x-scheme-handler/https;\n")
                                      .c_str(),
                                  -1, nullptr));
  ASSERT_TRUE(g_file_set_contents((root + "/config/mimeapps.list").c_str(),
                                  "[Default Applications]\nx-scheme-handler/https=browser.desktop\n", -1, nullptr));
  for (const auto& [name, value] : {std::pair{"XDG_DATA_HOME", root + "/data"}, std::pair{"XDG_DATA_DIRS", root + "/none"},
                                    std::pair{"XDG_CONFIG_HOME", root + "/config"},
                                    std::pair{"XDG_CONFIG_DIRS", root + "/none"}}) {
    g_setenv(name, value.c_str(), TRUE);
  }

  DesktopShell shell;
  const auto open = [&](const std::string& uri) {
    bool done = false;
    std::optional<std::string> failure;
    shell.open_uri(uri, [&](std::optional<std::string> why) {
      failure = std::move(why);
      done = true;
    });
    run_main_loop_until(done);
    return failure;
  };
  EXPECT_EQ(open("https://example.org/page"), std::nullopt);
  // The handler runs on its own: its line is complete once it ends with a newline.
  std::string written;
  const gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while ((written.empty() || written.back() != '\n') && g_get_monotonic_time() < limit) {
    g_usleep(20'000);
    gchar* content = nullptr;
    if (g_file_get_contents(opened.c_str(), &content, nullptr, nullptr)) written = content;
    g_free(content);
  }
  EXPECT_EQ(written, "https://example.org/page\n");

  // No mail program, and a folder that is not there: each says why, nothing is opened.
  for (const std::string& uri : {std::string("mailto:help@example.org"), "file://" + root + "/missing-folder"}) {
    const auto failure = open(uri);
    ASSERT_TRUE(failure.has_value()) << uri;
    EXPECT_FALSE(failure->empty()) << uri;
  }
  std::filesystem::remove_all(root);
}
