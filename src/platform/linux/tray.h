#pragma once
// The tray icon (an Ayatana indicator, shown by the desktop's StatusNotifier host) with the menu
// "Show Vornako Reduri", "About Vornako Reduri" and "Quit".
//
// Owns the indicator, its menu and the icon file the host reads. With no tray host the indicator
// simply waits for one; that is no error. Main thread only; the callbacks run there and must
// outlive the tray.

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/gobject_ptr.h"

namespace reduri {

class Tray {
 public:
  struct Actions {
    std::function<void()> show;
    std::function<void()> about;
    std::function<void()> quit;
  };

  explicit Tray(Actions actions);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

 private:
  void add_item(const char* label, std::function<void()>* action);

  Actions actions_;
  std::string icon_dir_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<AppIndicator> indicator_;
};

}  // namespace reduri
