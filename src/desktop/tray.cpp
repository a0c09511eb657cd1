#include "desktop/tray.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include <glib/gstdio.h>

#include "core/product.h"

namespace reduri {

namespace {

constexpr const char* kIndicatorId = kApplicationId;
constexpr const char* kTitle = kProductName;
constexpr int kFirstRuntimePosition = 2;  // after "Show Vornako Reduri" and its separator
constexpr glong kLongestState = 60;       // characters of a state shown in the menu

struct IconNames {
  const char* plain;
  const char* attention;
};
// For the desktop's tray host, which paints them in the panel's colour.
constexpr IconNames kPanelIcons{"io.tarvel.runner-desktop-symbolic", "io.tarvel.runner-desktop-attention-symbolic"};
// Until a host has taken the indicator, and when it falls back to an icon of its own in a legacy
// tray: such trays show one-colour icons as they are, and drawing an SVG here would load the SVG
// renderer into the process for an icon that may show nowhere.
constexpr IconNames kColourIcons{"io.tarvel.runner-desktop", "io.tarvel.runner-desktop-attention"};

// The host loads the icons by name from a folder; the images are compiled into the program, so
// they are written once per run into a private folder of the user's runtime directory.
std::string write_icons() {
  struct Icon {
    const char* resource;
    const char* file;
  };
  constexpr Icon kIcons[] = {
      {"io.tarvel.runner-desktop-symbolic.svg", "io.tarvel.runner-desktop-symbolic.svg"},
      {"io.tarvel.runner-desktop-attention-symbolic.svg", "io.tarvel.runner-desktop-attention-symbolic.svg"},
      {"icon.png", "io.tarvel.runner-desktop.png"},
      {"io.tarvel.runner-desktop-attention.png", "io.tarvel.runner-desktop-attention.png"},
  };
  g_autofree char* dir = g_build_filename(g_get_user_runtime_dir(), kIndicatorId, nullptr);
  if (g_mkdir_with_parents(dir, 0700) != 0) std::fprintf(stderr, "tray: cannot make %s\n", dir);
  for (const auto& icon : kIcons) {
    g_autofree char* resource = g_strconcat("/io/tarvel/runner-desktop/", icon.resource, nullptr);
    g_autofree char* file = g_build_filename(dir, icon.file, nullptr);
    g_autoptr(GBytes) data = g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (data == nullptr || !g_file_set_contents(file, static_cast<const char*>(g_bytes_get_data(data, nullptr)),
                                                static_cast<gssize>(g_bytes_get_size(data)), nullptr)) {
      std::fprintf(stderr, "tray: cannot write the icon %s\n", file);
    }
  }
  return dir;
}

void use_icons(AppIndicator* indicator, const IconNames& names) {
  app_indicator_set_icon_full(indicator, names.plain, kTitle);
  app_indicator_set_attention_icon_full(indicator, names.attention, "A runtime needs attention");
}

void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer) {
  use_icons(indicator, connected ? kPanelIcons : kColourIcons);
}

using Action = std::function<void()>;

void run_action(GtkMenuItem*, gpointer action) {
  try {
    (*static_cast<Action*>(action))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray: %s\n", e.what());
  }
}

void destroy_action(gpointer action, GClosure*) { delete static_cast<Action*>(action); }

// An entry of `menu` at `position` (-1: at the end) that runs `action` when chosen; the entry owns
// the action.
GtkWidget* menu_item(GtkWidget* menu, const char* label, Action action, int position = -1) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  auto owned = std::make_unique<Action>(std::move(action));
  g_signal_connect_data(item, "activate", G_CALLBACK(run_action), owned.release(), destroy_action, GConnectFlags(0));
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu), item, position);
  gtk_widget_show(item);
  return item;
}

GtkWidget* separator(GtkWidget* menu) {
  GtkWidget* item = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

bool is_active(std::string_view state) { return state == "running" || state.starts_with("restarting"); }

std::string runtime_label(const TrayRuntime& runtime) {
  g_autofree char* state = g_utf8_substring(runtime.state.c_str(), 0, kLongestState);
  std::string label = runtime.name + " \u2014 " + state;
  if (g_utf8_strlen(runtime.state.c_str(), -1) > kLongestState) label += "\u2026";
  return label;
}

void set_label(GtkWidget* item, const std::string& label) {
  if (label != gtk_menu_item_get_label(GTK_MENU_ITEM(item))) gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
}

bool same_ids(const std::vector<TrayRuntime>& runtimes, const auto& entries) {
  if (runtimes.size() != entries.size()) return false;
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    if (runtimes[i].id != entries[i].id) return false;
  }
  return true;
}

}  // namespace

bool needs_attention(std::string_view state) {
  return state.starts_with("errored") || state.find("limit") != std::string_view::npos;
}

Tray::Tray(Actions actions, TrayRuntimes& runtimes)
    : actions_(std::move(actions)),
      runtimes_(runtimes),
      icon_dir_(write_icons()),
      menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))),
      indicator_(app_indicator_new_with_path(kIndicatorId, kColourIcons.plain,
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str())) {
  GtkWidget* menu = menu_.get();
  menu_item(menu, "Show Vornako Reduri", [this] {
    actions_.show();
    seen();
  });
  separator(menu);
  runtimes_end_ = separator(menu);
  start_all_ = menu_item(menu, "Start all", [this] {
    for (const auto& runtime : runtimes_.list()) {
      if (!is_active(runtime.state)) runtimes_.start(runtime.id);
    }
  });
  stop_all_ = menu_item(menu, "Stop all", [this] {
    for (const auto& runtime : runtimes_.list()) {
      if (runtime.state != "stopped") runtimes_.stop(runtime.id);
    }
  });
  separator(menu);
  menu_item(menu, "About Vornako Reduri", [this] { actions_.about(); });
  menu_item(menu, "Quit", [this] { actions_.quit(); });
  refresh();

  app_indicator_set_title(indicator_.get(), kTitle);
  use_icons(indicator_.get(), kColourIcons);
  g_signal_connect(indicator_.get(), "connection-changed", G_CALLBACK(on_connection_changed), nullptr);
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (refresh_source_ != 0) g_source_remove(refresh_source_);
  gtk_widget_destroy(menu_.get());
}

void Tray::seen() { app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE); }

void Tray::changed() {
  if (refresh_source_ == 0) refresh_source_ = g_idle_add(on_refresh, this);
}

gboolean Tray::on_refresh(gpointer data) {
  auto* self = static_cast<Tray*>(data);
  self->refresh_source_ = 0;
  try {
    self->refresh();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray: %s\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

void Tray::refresh() {
  const auto runtimes = runtimes_.list();
  if (!same_ids(runtimes, entries_)) rebuild_runtimes(runtimes);
  bool newly_wanted = false;
  bool any_to_start = false;
  bool any_to_stop = false;
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    update_runtime(entries_[i], runtimes[i]);
    const bool wanted = needs_attention(runtimes[i].state);
    newly_wanted = newly_wanted || (wanted && !entries_[i].wanted_attention);
    entries_[i].wanted_attention = wanted;
    any_to_start = any_to_start || !is_active(runtimes[i].state);
    any_to_stop = any_to_stop || runtimes[i].state != "stopped";
  }
  gtk_widget_set_sensitive(start_all_, any_to_start);
  gtk_widget_set_sensitive(stop_all_, any_to_stop);
  if (newly_wanted) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ATTENTION);
}

// The list of runtimes changed: their entries are made again, each remembering whether its
// runtime already wanted attention, so that only a new reason marks the icon.
void Tray::rebuild_runtimes(const std::vector<TrayRuntime>& runtimes) {
  auto old = std::exchange(entries_, {});
  for (auto& entry : old) gtk_widget_destroy(entry.item);
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    entries_.push_back(add_runtime(runtimes[i], kFirstRuntimePosition + static_cast<int>(i)));
    for (const auto& before : old) {
      if (before.id == runtimes[i].id) entries_.back().wanted_attention = before.wanted_attention;
    }
  }
  gtk_widget_set_visible(runtimes_end_, !runtimes.empty());
}

Tray::RuntimeEntry Tray::add_runtime(const TrayRuntime& runtime, int position) {
  GtkWidget* item = gtk_menu_item_new_with_label(runtime_label(runtime).c_str());
  GtkWidget* submenu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_.get()), item, position);
  gtk_widget_show(item);
  const std::string id = runtime.id;
  RuntimeEntry entry{.id = id,
                     .item = item,
                     .start = menu_item(submenu, "Start", [this, id] { runtimes_.start(id); }),
                     .stop = menu_item(submenu, "Stop", [this, id] { runtimes_.stop(id); }),
                     .restart = menu_item(submenu, "Restart", [this, id] { runtimes_.restart(id); })};
  menu_item(submenu, "Logs", [this, id] {
    actions_.show_logs(id);
    seen();
  });
  return entry;
}

void Tray::update_runtime(RuntimeEntry& entry, const TrayRuntime& runtime) {
  set_label(entry.item, runtime_label(runtime));
  gtk_widget_set_sensitive(entry.start, !is_active(runtime.state));
  gtk_widget_set_sensitive(entry.stop, runtime.state != "stopped");
  gtk_widget_set_sensitive(entry.restart, is_active(runtime.state));
}

}  // namespace reduri
