#pragma once
// Where no tray host shows the tray, closing the window while agents run would leave nothing on
// screen that says they run. The first such close in a run of the application is answered with a
// notification that says so and how to reach them again, with the buttons Show and Quit; later
// closes are not.
//
// Main thread only; the notifier and the two questions must outlive it.

#include <functional>
#include <utility>

#include "desktop/desktop_notifier.h"

namespace reduri {

class FirstCloseNotice {
 public:
  FirstCloseNotice(DesktopNotifier& notifier, std::function<bool()> tray_host_present, std::function<bool()> agents_run)
      : notifier_(notifier), tray_host_present_(std::move(tray_host_present)), agents_run_(std::move(agents_run)) {}

  // The user closed (hid) the window.
  void window_closed();

 private:
  DesktopNotifier& notifier_;
  std::function<bool()> tray_host_present_;
  std::function<bool()> agents_run_;
  bool given_ = false;
};

}  // namespace reduri
