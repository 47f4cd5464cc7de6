#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/commands/shell.hpp"
#include "host/headless/event_streams.hpp"

namespace tessary::host::headless {

// The "main thread" of headless mode is the GLib main loop; there is no window and no tray.
class HeadlessShell final : public commands::Shell {
 public:
  explicit HeadlessShell(std::shared_ptr<EventStreams> streams) : streams_(std::move(streams)) {}

  // An idle source, so work queued from the main thread itself also runs after what is
  // already queued instead of at once.
  void run_on_main(std::function<void()> fn) override;

  void emit(std::string_view event, const nlohmann::json& payload) override { streams_->publish(event, payload); }

  void set_tray_label(std::string_view, std::string_view) override {}

 private:
  std::shared_ptr<EventStreams> streams_;
};

}  // namespace tessary::host::headless
