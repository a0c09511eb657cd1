#pragma once
// Desktop notifications through GNotification (the desktop's notification service over the
// session bus).
//
// notify() may be called from any thread: the notification is sent from the main thread. Without
// a session bus it is skipped quietly; a missing notification service is GLib's to report. The
// notifier keeps a reference to the application, so a late notification never reaches a freed one.

#include <memory>

#include <gio/gio.h>

#include "supervisor/notifier.h"

namespace reduri {

class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(GApplication* application);

  void notify(std::string_view title, std::string_view body) override;

 private:
  std::shared_ptr<GApplication> application_;
};

}  // namespace reduri
