#pragma once
#include <gio/gio.h>

#include <functional>
#include <optional>

namespace tessary::host {

// Whether the desktop shows tray icons: a StatusNotifierWatcher (what panels, and GNOME's
// AppIndicator extension, run) owns its name on the session bus. Stock GNOME and plain window
// managers have none; there a hidden window could not be brought back. The name is watched for
// the life of the process, so a panel started or stopped later is followed. Main thread only.
class TrayHost {
 public:
  // `changed` runs on every answer: the first one (soon after start), then on each change.
  explicit TrayHost(std::function<void(bool present)> changed);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Unknown until the bus answered the first time.
  std::optional<bool> present() const { return present_; }

 private:
  void set(bool present);

  std::function<void(bool)> changed_;
  std::optional<bool> present_;
  guint watch_ = 0;
};

}  // namespace tessary::host
