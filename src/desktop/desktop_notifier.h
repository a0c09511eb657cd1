#pragma once
// Desktop notifications through GNotification: GLib speaks the desktop's own notification service
// (GNOME's org.gtk.Notifications where it is on the bus, else org.freedesktop.Notifications).
//
// A notice may carry buttons, each naming one of the application's actions (app_actions.h) and its
// string parameter, if it takes one: the desktop activates that action when the button is chosen,
// and the body of the notice activates its default action. A notice with an id replaces the last
// one of that id. A runtime's notice (a crash, a give-up, an end by its memory limit) has an id
// made from the runtime's id, offers "Show logs" and "Restart", and is withdrawn when the runtime
// is started again. Every notice has normal priority, so the desktop's Do Not Disturb holds them.
//
// Any thread: the notification is sent from the main thread. Without a session bus it is skipped
// quietly; a missing notification service is GLib's to report. The notifier keeps a reference to
// the application, so a late notification never reaches a freed one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "supervisor/notifier.h"

namespace reduri {

// An action of the application ("app.show-logs") and the string it is given, if it takes one.
struct NoticeAction {
  std::string name;
  std::optional<std::string> target;
};

struct NoticeButton {
  std::string label;
  NoticeAction action;
};

struct Notice {
  std::string title;
  std::string body;
  std::optional<NoticeAction> on_click;
  std::vector<NoticeButton> buttons;
};

class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(GApplication* application);

  void notify(std::string_view title, std::string_view body) override;
  void notify_runtime(std::string_view id, std::string_view title, std::string_view body) override;
  void runtime_started(std::string_view id) override;

  // Shows `notice` as the notification `id`, in place of the last one of that id.
  void show(std::string id, Notice notice);
  void withdraw(std::string id);

 private:
  std::shared_ptr<GApplication> application_;
};

// The id of the notification about the runtime `id`.
std::string runtime_notice_id(std::string_view id);

}  // namespace reduri
