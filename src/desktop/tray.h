#pragma once
// The tray icon (an Ayatana indicator, shown by the desktop's StatusNotifier host) and its menu:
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
// The icon is the one-colour logo, which the desktop's tray host paints in the panel's colour (the
// colour logo until a host has taken the indicator, or in a legacy tray without one). When a
// runtime comes to need the person's eye (its state says it errored or gave up, or that a limit
// ended it), the icon shows the variant with a mark until seen() says the person has looked at
// the window.
//
// Tray owns the indicator, its menu and the icon files the host reads; it borrows the runtimes,
// which must outlive it. With no tray host the indicator simply waits for one; that is no error.
// Main thread only; the callbacks run there and must outlive the tray.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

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
  struct Actions {
    std::function<void()> show;
    std::function<void()> about;
    std::function<void()> quit;
    std::function<void(const std::string& id)> show_logs;  // the window, open on the runtime's logs
  };

  Tray(Actions actions, TrayRuntimes& runtimes);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // The person has seen the window: the attention mark goes until the next runtime needs it.
  void seen();
  // The runtimes or their states may have changed: the menu reads them again soon, once for any
  // number of calls before it does.
  void changed();

 private:
  struct RuntimeEntry {
    std::string id;
    GtkWidget* item;  // owned by the menu, as are the three below
    GtkWidget* start;
    GtkWidget* stop;
    GtkWidget* restart;
    bool wanted_attention = false;
  };

  static gboolean on_refresh(gpointer self);
  void refresh();
  void rebuild_runtimes(const std::vector<TrayRuntime>& runtimes);
  RuntimeEntry add_runtime(const TrayRuntime& runtime, int position);
  void update_runtime(RuntimeEntry& entry, const TrayRuntime& runtime);

  Actions actions_;
  TrayRuntimes& runtimes_;
  std::string icon_dir_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<AppIndicator> indicator_;
  GtkWidget* runtimes_end_;  // the separator after the runtimes
  GtkWidget* start_all_;
  GtkWidget* stop_all_;
  std::vector<RuntimeEntry> entries_;
  guint refresh_source_ = 0;  // a refresh to come
};

}  // namespace reduri
