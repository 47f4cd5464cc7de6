// The commands rely on run_on_main to queue work on the main loop in order, from any thread,
// and never to run it re-entrantly inside the caller.
#include <glib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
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
