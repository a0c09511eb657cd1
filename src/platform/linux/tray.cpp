/*
 * Builds the tray menu and an indicator that points the host at an icon written to disk at
 * construction. The members are initialised in an order that matters: the icon folder exists
 * before the indicator is given its path. A click goes from GTK through run_action to the function
 * kept in actions_.
 */
#include "platform/linux/tray.h"

#include <cstdio>
#include <exception>

#include <glib/gstdio.h>

#include "core/product.h"

namespace reduri {

namespace {

constexpr const char* kIndicatorId = kApplicationId;
constexpr const char* kIconName = kApplicationId;
constexpr const char* kTitle = kProductName;

// The host loads the icon by name from a folder; the image itself is compiled into the program,
// so it is written once per run into a private folder of the user's runtime directory.
std::string write_icon() {
  // A failed write is only reported; the path is returned either way, so the tray is still built.
  g_autofree char* dir = g_build_filename(g_get_user_runtime_dir(), kIndicatorId, nullptr);
  g_autofree char* file = g_build_filename(dir, "io.tarvel.runner-desktop.png", nullptr);
  g_autoptr(GBytes) png =
      g_resources_lookup_data("/io/tarvel/runner-desktop/icon.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  g_autoptr(GError) error = nullptr;
  if (g_mkdir_with_parents(dir, 0700) != 0 ||
      !g_file_set_contents(file, static_cast<const char*>(g_bytes_get_data(png, nullptr)),
                           static_cast<gssize>(g_bytes_get_size(png)), &error)) {
    std::fprintf(stderr, "tray: cannot write the icon to %s\n", dir);
  }
  return dir;
}

// GTK calls this from C code, which an exception must not unwind through, so a std::exception is
// reported and ends here.
void run_action(GtkMenuItem*, gpointer action) {
  try {
    (*static_cast<std::function<void()>*>(action))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray: %s\n", e.what());
  }
}

}  // namespace

Tray::Tray(Actions actions)
    : actions_(std::move(actions)),
      icon_dir_(write_icon()),
      menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))),
      indicator_(app_indicator_new_with_path(kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_dir_.c_str())) {
  add_item("Show Vornako Reduri", &actions_.show);
  add_item("About Vornako Reduri", &actions_.about);
  add_item("Quit", &actions_.quit);
  app_indicator_set_title(indicator_.get(), kTitle);
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

// Destroying the menu, while actions_ still exists, disconnects the items that point into it.
Tray::~Tray() { gtk_widget_destroy(menu_.get()); }

// `action` is stored as a bare pointer, so it must stay at its address as long as the item does.
// The menu takes over the new item's floating reference.
void Tray::add_item(const char* label, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(run_action), action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
  gtk_widget_show(item);
}

}  // namespace reduri
