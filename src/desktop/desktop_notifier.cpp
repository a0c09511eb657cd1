/*
 * Turns notices into GNotifications and hands them to the application on the main thread. The
 * public calls copy their text into a closure, which also holds a reference to the application, so
 * they may return before anything is sent. Runtime notices share one id per runtime: that is how a
 * newer one replaces an older one and how runtime_started finds the one to withdraw.
 */
#include "desktop/desktop_notifier.h"

#include <utility>

#include "link/main_thread.h"

namespace reduri {

namespace {

// Null for an action without a parameter; otherwise a floating string that the notification takes
// over.
GVariant* target_of(const NoticeAction& action) {
  return action.target ? g_variant_new_string(action.target->c_str()) : nullptr;
}

// The caller owns the result and must unref it.
GNotification* notification_of(const Notice& notice) {
  GNotification* notification = g_notification_new(notice.title.c_str());
  g_notification_set_body(notification, notice.body.c_str());
  g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_NORMAL);
  if (notice.on_click) {
    g_notification_set_default_action_and_target_value(notification, notice.on_click->name.c_str(),
                                                        target_of(*notice.on_click));
  }
  for (const auto& button : notice.buttons) {
    g_notification_add_button_with_target_value(notification, button.label.c_str(), button.action.name.c_str(),
                                                target_of(button.action));
  }
  return notification;
}

// Asked inside the main-thread closures, just before each use, since sending needs the connection.
bool on_bus(GApplication* application) { return g_application_get_dbus_connection(application) != nullptr; }

}  // namespace

// For example, the runtime "a1" gets "runtime-a1", which keeps these ids apart from others such as
// "first-close".
std::string runtime_notice_id(std::string_view id) { return "runtime-" + std::string(id); }

// The shared pointer owns one GObject reference, released when the last copy goes, be it the
// notifier's or a pending closure's.
DesktopNotifier::DesktopNotifier(GApplication* application)
    : application_(G_APPLICATION(g_object_ref(application)), g_object_unref) {}

void DesktopNotifier::notify(std::string_view title, std::string_view body) {
  // The views may point at text that is gone by the time the closure runs, so it holds strings.
  run_on_main_thread([application = application_, title = std::string(title), body = std::string(body)] {
    if (!on_bus(application.get())) return;
    g_autoptr(GNotification) notification = notification_of(Notice{.title = title, .body = body, .on_click = {}, .buttons = {}});
    // Without an id, the notice neither replaces another nor can be withdrawn later.
    g_application_send_notification(application.get(), nullptr, notification);
  });
}

void DesktopNotifier::notify_runtime(std::string_view id, std::string_view title, std::string_view body) {
  const std::string runtime(id);
  show(runtime_notice_id(id),
       Notice{.title = std::string(title),
              .body = std::string(body),
              .on_click = NoticeAction{"app.show-logs", runtime},
              .buttons = {{"Show logs", {"app.show-logs", runtime}}, {"Restart", {"app.restart", runtime}}}});
}

void DesktopNotifier::runtime_started(std::string_view id) { withdraw(runtime_notice_id(id)); }

void DesktopNotifier::show(std::string id, Notice notice) {
  run_on_main_thread([application = application_, id = std::move(id), notice = std::move(notice)] {
    if (!on_bus(application.get())) return;
    g_autoptr(GNotification) notification = notification_of(notice);
    g_application_send_notification(application.get(), id.c_str(), notification);
  });
}

void DesktopNotifier::withdraw(std::string id) {
  run_on_main_thread([application = application_, id = std::move(id)] {
    if (on_bus(application.get())) g_application_withdraw_notification(application.get(), id.c_str());
  });
}

}  // namespace reduri
