/*
 * Builds the tray menu and keeps it in step with the runtimes. A change is reported through
 * changed(), which queues one idle refresh(); that reads the list again, rebuilds the runtime
 * entries if the ids differ, and otherwise only updates labels and enabled flags. The same pass
 * marks the icon when a runtime newly wants attention, and seen() takes the mark away when the
 * user opens the window or a log. Menu actions go straight to the runtimes or to the callbacks in
 * actions_. Everything rests on entries_ having the same order as the list.
 */
#include "desktop/tray.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include <glib/gstdio.h>

#include "core/product.h"

// The tray's icons, compiled in (CMakeLists.txt).
extern "C" GResource* reduri_tray_icons_get_resource(void);

namespace reduri {

namespace {

// Both names serve as the resource name and as the file name in write_icons(), so a renamed icon
// needs its resource renamed too.
constexpr const char* kIconName = "io.tarvel.runner-desktop-symbolic";
constexpr const char* kAttentionIconName = "io.tarvel.runner-desktop-attention-symbolic";
constexpr int kFirstRuntimePosition = 2;  // after "Show Vornako Reduri" and its separator
constexpr glong kLongestState = 60;       // characters of a state shown in the menu

// The host loads the icons by name from a folder; the images are compiled into the program, so
// they are written once per run into a private folder of the user's runtime directory.
std::string write_icons() {
  g_autofree char* dir = g_build_filename(g_get_user_runtime_dir(), kApplicationId, nullptr);
  // A failure here or below is only reported: the tray goes on, and the folder's path is returned
  // all the same.
  if (g_mkdir_with_parents(dir, 0700) != 0) std::fprintf(stderr, "tray: cannot make %s\n", dir);
  for (const char* name : {kIconName, kAttentionIconName}) {
    g_autofree char* resource = g_strconcat("/io/tarvel/runner-desktop/tray/", name, ".svg", nullptr);
    g_autofree char* file = g_strconcat(dir, "/", name, ".svg", nullptr);
    g_autoptr(GBytes) data =
        g_resource_lookup_data(reduri_tray_icons_get_resource(), resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (data == nullptr || !g_file_set_contents(file, static_cast<const char*>(g_bytes_get_data(data, nullptr)),
                                                static_cast<gssize>(g_bytes_get_size(data)), nullptr)) {
      std::fprintf(stderr, "tray: cannot write the icon %s\n", file);
    }
  }
  return dir;
}

using Action = std::function<void()>;

// An exception must not travel through the C frames of the signal emission, so it ends here as a
// message.
void run_action(DbusmenuMenuitem*, guint, gpointer action) {
  try {
    (*static_cast<Action*>(action))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray: %s\n", e.what());
  }
}

// GLib calls this when the handler's closure is destroyed, which happens at the latest with the
// menu entry.
void destroy_action(gpointer action, GClosure*) { delete static_cast<Action*>(action); }

// An entry of `menu` at `position` (-1: at the end), which holds it; a borrowed pointer.
DbusmenuMenuitem* add_entry(DbusmenuMenuitem* menu, int position = -1) {
  GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
  if (position < 0) {
    dbusmenu_menuitem_child_append(menu, item.get());
  } else {
    dbusmenu_menuitem_child_add_position(menu, item.get(), static_cast<guint>(position));
  }
  return item.get();
}

// An entry that runs `action` when chosen; the entry owns the action.
DbusmenuMenuitem* menu_item(DbusmenuMenuitem* menu, const char* label, Action action, int position = -1) {
  DbusmenuMenuitem* item = add_entry(menu, position);
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label);
  auto owned = std::make_unique<Action>(std::move(action));
  g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(run_action), owned.release(),
                        destroy_action, GConnectFlags(0));
  return item;
}

DbusmenuMenuitem* separator(DbusmenuMenuitem* menu) {
  DbusmenuMenuitem* item = add_entry(menu);
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
  return item;
}

// Writes only a missing or different value, so a refresh that changes nothing leaves the property
// alone.
void set_enabled(DbusmenuMenuitem* item, bool enabled) {
  if (!dbusmenu_menuitem_property_exist(item, DBUSMENU_MENUITEM_PROP_ENABLED) ||
      dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED) != enabled) {
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  }
}

// The prefix test also takes a state with more text after "restarting". An errored runtime is
// neither active nor "stopped", so both Start and Stop apply to it.
bool is_active(std::string_view state) { return state == "running" || state.starts_with("restarting"); }

std::string runtime_label(const TrayRuntime& runtime) {
  // Counted in characters, not bytes, so a UTF-8 sequence is not cut in half. A state of 60
  // characters is shown whole; one of 61 is cut to 60 and gets the ellipsis.
  g_autofree char* state = g_utf8_substring(runtime.state.c_str(), 0, kLongestState);
  std::string label = runtime.name + " \u2014 " + state;
  if (g_utf8_strlen(runtime.state.c_str(), -1) > kLongestState) label += "\u2026";
  return label;
}

void set_label(DbusmenuMenuitem* item, const std::string& label) {
  const char* now = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
  if (now == nullptr || label != now) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
  }
}

// The order counts as well: the ids a, b against b, a are different, and the entries are rebuilt,
// because refresh() pairs them with the runtimes by index.
bool same_ids(const std::vector<TrayRuntime>& runtimes, const auto& entries) {
  if (runtimes.size() != entries.size()) return false;
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    if (runtimes[i].id != entries[i].id) return false;
  }
  return true;
}

// Without a bus there is no server, but the menu is still built and refreshed, so the other
// methods need no check.
DbusmenuServer* serve_menu(GDBusConnection* bus, DbusmenuMenuitem* menu) {
  if (bus == nullptr) return nullptr;
  DbusmenuServer* server = dbusmenu_server_new(Tray::kMenuPath);
  dbusmenu_server_set_root(server, menu);
  return server;
}

}  // namespace

// The prefix must open the state, while "limit" counts anywhere in it.
bool needs_attention(std::string_view state) {
  return state.starts_with("errored") || state.find("limit") != std::string_view::npos;
}

Tray::Tray(GDBusConnection* bus, Actions actions, TrayRuntimes& runtimes)
    : actions_(std::move(actions)),
      runtimes_(runtimes),
      menu_(dbusmenu_menuitem_new()),
      item_(bus, StatusNotifierItemOptions{.id = kApplicationId,
                                           .title = kProductName,
                                           .icon_name = kIconName,
                                           .attention_icon_name = kAttentionIconName,
                                           .icon_folder = write_icons(),
                                           .menu_path = kMenuPath,
                                           .on_activate =
                                               [this] {
                                                 actions_.show();
                                                 seen();
                                               },
                                           .on_activation_token =
                                               [this](std::string token) { actions_.activation_token(std::move(token)); }}),
      host_(bus, [this] { item_.register_with_watcher(); }, [this] { actions_.host_changed(host_.present()); }) {
  DbusmenuMenuitem* menu = menu_.get();
  menu_item(menu, "Show Vornako Reduri", [this] {
    actions_.show();
    seen();
  });
  separator(menu);
  runtimes_end_ = separator(menu);
  // The list is read when the entry is chosen, so the action works on the states of that moment
  // and not on those last drawn.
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
  // Served last, so the menu already holds its fixed entries and the runtimes when it becomes the
  // root.
  server_.reset(serve_menu(bus, menu));
}

Tray::~Tray() {
  // A queued refresh holds a raw pointer to this tray and must not run after it.
  if (refresh_source_ != 0) g_source_remove(refresh_source_);
}

// Clears the mark but not the entries' wanted_attention, so a runtime that is still errored does
// not mark the icon again at the next refresh.
void Tray::seen() { item_.set_attention(false); }

void Tray::changed() {
  // Several changes before the main loop is idle lead to a single refresh; a nonzero id means one
  // is queued.
  if (refresh_source_ == 0) refresh_source_ = g_idle_add(on_refresh, this);
}

gboolean Tray::on_refresh(gpointer data) {
  auto* self = static_cast<Tray*>(data);
  // Cleared before the work, so a changed() during the refresh queues another, and an exception
  // does not leave an id that would block later ones.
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
  // From here on entries_[i] belongs to runtimes[i], which the loop relies on.
  if (!same_ids(runtimes, entries_)) rebuild_runtimes(runtimes);
  bool newly_wanted = false;
  bool any_to_start = false;
  bool any_to_stop = false;
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    update_runtime(entries_[i], runtimes[i]);
    const bool wanted = needs_attention(runtimes[i].state);
    // Only the step from not wanted to wanted counts: "running" to "errored" marks the icon,
    // "errored" to "errored" does not. A runtime that recovers and fails again marks it anew.
    newly_wanted = newly_wanted || (wanted && !entries_[i].wanted_attention);
    entries_[i].wanted_attention = wanted;
    // The same tests as in the "Start all" and "Stop all" actions, so each is enabled only when it
    // has something to act on.
    any_to_start = any_to_start || !is_active(runtimes[i].state);
    any_to_stop = any_to_stop || runtimes[i].state != "stopped";
  }
  set_enabled(start_all_, any_to_start);
  set_enabled(stop_all_, any_to_stop);
  if (newly_wanted) item_.set_attention(true);
}

// The list of runtimes changed: their entries are made again, each remembering whether its
// runtime already wanted attention, so that only a new reason marks the icon.
void Tray::rebuild_runtimes(const std::vector<TrayRuntime>& runtimes) {
  auto old = std::exchange(entries_, {});
  // The item pointers in `old` must not be used after this; the loop below reads only ids and
  // flags from it.
  for (auto& entry : old) dbusmenu_menuitem_child_delete(menu_.get(), entry.item);
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    // Runtime 0 goes to position 2, runtime 1 to position 3, which keeps them in list order and
    // ahead of the closing separator.
    entries_.push_back(add_runtime(runtimes[i], kFirstRuntimePosition + static_cast<int>(i)));
    for (const auto& before : old) {
      if (before.id == runtimes[i].id) entries_.back().wanted_attention = before.wanted_attention;
    }
  }
  // With no runtimes left this separator would directly follow the one at position 1, so it is
  // hidden.
  dbusmenu_menuitem_property_set_bool(runtimes_end_, DBUSMENU_MENUITEM_PROP_VISIBLE, !runtimes.empty());
}

Tray::RuntimeEntry Tray::add_runtime(const TrayRuntime& runtime, int position) {
  DbusmenuMenuitem* item = add_entry(menu_.get(), position);
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, runtime_label(runtime).c_str());
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  // The actions outlive the list that `runtime` refers to, so each captures its own copy of the
  // id.
  const std::string id = runtime.id;
  RuntimeEntry entry{.id = id,
                     .item = item,
                     .start = menu_item(item, "Start", [this, id] { runtimes_.start(id); }),
                     .stop = menu_item(item, "Stop", [this, id] { runtimes_.stop(id); }),
                     .restart = menu_item(item, "Restart", [this, id] { runtimes_.restart(id); })};
  menu_item(item, "Logs", [this, id] {
    actions_.show_logs(id);
    seen();
  });
  return entry;
}

// "running" enables Stop and Restart, "stopped" only Start, and an errored state Start and Stop.
void Tray::update_runtime(RuntimeEntry& entry, const TrayRuntime& runtime) {
  set_label(entry.item, runtime_label(runtime));
  set_enabled(entry.start, !is_active(runtime.state));
  set_enabled(entry.stop, runtime.state != "stopped");
  set_enabled(entry.restart, is_active(runtime.state));
}

}  // namespace reduri
