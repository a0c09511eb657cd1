#pragma once
// The tray icon as the desktop's tray host reads it: an org.kde.StatusNotifierItem object at
// /StatusNotifierItem under a name of its own (org.kde.StatusNotifierItem-PID-1), whose menu is the
// com.canonical.dbusmenu object at `menu_path`. Its icons are named, found by the host in
// `icon_folder`. Activate and SecondaryActivate (a click, a middle click) run `on_activate`;
// ProvideXdgActivationToken, which a Wayland host calls first, hands its token to `on_activation_token`.
//
// register_with() hands the item to the StatusNotifierWatcher, which tells the hosts; it is called
// again whenever a watcher appears. The call is asynchronous and bounded; a refusal is said on
// standard error.
//
// StatusNotifierItem borrows the connection, which must outlive it. Main thread only.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <gio/gio.h>


namespace reduri {

struct StatusNotifierItemOptions {
  std::string id;
  std::string title;
  std::string icon_name;
  std::string attention_icon_name;
  std::string icon_folder;
  std::string menu_path;
  std::function<void()> on_activate;
  std::function<void(std::string token)> on_activation_token;  // ProvideXdgActivationToken
};

class StatusNotifierItem {
 public:
  static constexpr std::chrono::seconds kCallTimeout{5};
  static constexpr const char* kPath = "/StatusNotifierItem";

  StatusNotifierItem(GDBusConnection* bus, StatusNotifierItemOptions options);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  ~StatusNotifierItem();

  void register_with_watcher();
  // Whether the icon shows the attention variant (Status NeedsAttention) or the plain one (Active).
  void set_attention(bool attention);
  bool attention() const { return attention_; }
  const std::string& bus_name() const { return name_; }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer self);
  GVariant* property(std::string_view name) const;
  const char* status() const { return attention_ ? "NeedsAttention" : "Active"; }

  GDBusConnection* bus_;
  StatusNotifierItemOptions options_;
  std::string name_;
  guint object_ = 0;
  guint owner_ = 0;
  bool attention_ = false;
};

}  // namespace reduri
