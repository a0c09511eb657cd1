#pragma once
// Where a request to show the window came from: the display of the desktop it was made on, and
// the activation token that lets the window take the focus there.
//
// A launch carries its environment (GApplicationCommandLine): its DISPLAY and WAYLAND_DISPLAY (a
// name made a path with the launch's XDG_RUNTIME_DIR, so that it means the same socket here), the
// XAUTHORITY and GDK_BACKEND that go with them, and its launcher's DESKTOP_STARTUP_ID or
// XDG_ACTIVATION_TOKEN. An activation's platform data carries "activation-token" or
// "desktop-startup-id", and no display. Values are read as text and never interpreted here.
//
// Plain values; any thread.

#include <map>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace reduri {

// The environment a window needs to open on one display: DISPLAY, WAYLAND_DISPLAY, XAUTHORITY
// and GDK_BACKEND, each present only when set.
struct DisplayEnv {
  std::map<std::string, std::string> variables;

  // Neither DISPLAY nor WAYLAND_DISPLAY: no display to open.
  bool empty() const;
  // The same display: the same DISPLAY and WAYLAND_DISPLAY.
  bool same_as(const DisplayEnv& other) const;
  // "wayland-0", ":1", "wayland-0 and :1", for messages.
  std::string name() const;
};

struct ShowRequest {
  std::optional<DisplayEnv> display;  // nullopt: the request carries none (the tray, a notification)
  std::string token;                  // the activation token or startup id; empty when none
};

ShowRequest show_request_of(GApplicationCommandLine* launch);
ShowRequest show_request_of(GVariant* platform_data);
// This process's own display, from its environment.
DisplayEnv own_display();

// The X server time in a startup id ("…_TIME<timestamp>"), 0 when it has none.
guint32 startup_time(const std::string& token);

}  // namespace reduri
