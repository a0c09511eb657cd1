#pragma once
// The tray icon, served over D-Bus to the desktop's tray host: a StatusNotifierItem
// (status_notifier_item.h) with this menu as its com.canonical.dbusmenu menu:
//
//   Show Vornako Reduri
//   ─────
//   {name} — {state}      one per runtime, each with Start, Stop, Restart and Logs
//   ─────
//   Start all
//   Stop all
//   ─────
//   About Vornako Reduri
//   Quit
//
// The menu follows the runtimes' states: whenever they may have changed (changed()), it reads them
// once the main loop is idle and changes the labels and which entries can be chosen in place, so
// an open menu is never rebuilt under the pointer; only a change in the list of runtimes adds or
// removes entries. Nothing reads them on a clock.
//
// The icon is the one-colour logo, which the tray host paints in the panel's colour, found by name
// in a folder of the user's runtime directory this process writes it into. When a runtime comes to
// need the person's eye (its state says it errored or gave up, or that a limit ended it), the icon
// shows the variant with a mark until seen() says the person has looked at the window. A click or a
// middle click on the icon shows the window.
//
// With no tray host the icon simply waits for one; that is no error. host_present() says whether
// one is there, followed as hosts come and go (tray_host.h); `host_changed` hears of every change.
//
// Tray owns the icon, its menu and the icon files the host reads; it borrows the connection and the
// runtimes, which must outlive it (without a connection there is no icon, and the menu is kept all
// the same). Main thread only; the callbacks run there and must outlive the tray.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>

#include "desktop/status_notifier_item.h"
#include "desktop/tray_host.h"
#include "link/gobject_ptr.h"

namespace reduri {

struct TrayRuntime {
  std::string id;
  std::string name;
  std::string state;  // as the supervisor words it: "running", "stopped", "errored: …"
};

// What the tray reads and does. Called on the main thread; none of it may block, so the actions
// return at once and do their work elsewhere.
class TrayRuntimes {
 public:
  virtual ~TrayRuntimes() = default;
  // Every runtime, in the list's order, with its state.
  virtual std::vector<TrayRuntime> list() = 0;
  virtual void start(const std::string& id) = 0;
  virtual void stop(const std::string& id) = 0;
  virtual void restart(const std::string& id) = 0;
};

// True for the states the tray marks for attention.
bool needs_attention(std::string_view state);

class Tray {
 public:
  static constexpr const char* kMenuPath = "/MenuBar";

  struct Actions {
    std::function<void()> show;
    std::function<void()> about;
    std::function<void()> quit;
    std::function<void(const std::string& id)> show_logs;  // the window, open on the runtime's logs
    std::function<void(bool present)> host_changed = [](bool) {};  // a tray host came or went
    std::function<void(std::string token)> activation_token = [](std::string) {};  // for the next show
  };

  Tray(GDBusConnection* bus, Actions actions, TrayRuntimes& runtimes);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // The person has seen the window: the attention mark goes until the next runtime needs it.
  void seen();
  // The runtimes or their states may have changed: the menu reads them again soon, once for any
  // number of calls before it does.
  void changed();
  // Whether the desktop has a tray host that shows the icon.
  bool host_present() const { return host_.present(); }

 private:
  struct RuntimeEntry {
    std::string id;
    DbusmenuMenuitem* item;  // owned by the menu, as are the three below
    DbusmenuMenuitem* start;
    DbusmenuMenuitem* stop;
    DbusmenuMenuitem* restart;
    bool wanted_attention = false;
  };

  static gboolean on_refresh(gpointer self);
  void refresh();
  void rebuild_runtimes(const std::vector<TrayRuntime>& runtimes);
  RuntimeEntry add_runtime(const TrayRuntime& runtime, int position);
  void update_runtime(RuntimeEntry& entry, const TrayRuntime& runtime);

  Actions actions_;
  TrayRuntimes& runtimes_;
  GObjectPtr<DbusmenuMenuitem> menu_;
  GObjectPtr<DbusmenuServer> server_;
  StatusNotifierItem item_;
  TrayHost host_;
  DbusmenuMenuitem* runtimes_end_;  // the separator after the runtimes
  DbusmenuMenuitem* start_all_;
  DbusmenuMenuitem* stop_all_;
  std::vector<RuntimeEntry> entries_;
  guint refresh_source_ = 0;  // a refresh to come
};

}  // namespace reduri
