#include "desktop/desktop_notifier.h"

#include <string>

#include "link/main_thread.h"

namespace reduri {

namespace {

void send(GApplication* application, const std::string& title, const std::string& body) {
  if (g_application_get_dbus_connection(application) == nullptr) return;
  g_autoptr(GNotification) notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  g_application_send_notification(application, nullptr, notification);
}

}  // namespace

DesktopNotifier::DesktopNotifier(GApplication* application)
    : application_(G_APPLICATION(g_object_ref(application)), g_object_unref) {}

void DesktopNotifier::notify(std::string_view title, std::string_view body) {
  run_on_main_thread([application = application_, title = std::string(title), body = std::string(body)] {
    send(application.get(), title, body);
  });
}

}  // namespace reduri
