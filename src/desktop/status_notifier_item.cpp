/*
 * Exports a tray icon object on the bus and asks for a bus name that carries the process id;
 * register_with_watcher() then sends that name to the watcher. From there the host drives: its
 * method calls arrive in on_call, which forwards them to the callbacks in the options, and its
 * property reads arrive in on_get, which answers through property(). After construction only
 * attention_ changes, and status() turns it into the text shared by the NewStatus signal and the
 * Status property. GDBus keeps a raw pointer to the item, so the destructor withdraws the object
 * before the members go.
 */
#include "desktop/status_notifier_item.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "desktop/tray_host.h"

namespace reduri {

namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this text before it runs a handler, so a method or property
// that is not declared here does not reach on_call or on_get. A new property needs both a line
// here and a case in property() that returns the same type.
constexpr const char* kIntrospection = R"(<node><interface name='org.kde.StatusNotifierItem'>
  <property name='Category' type='s' access='read'/>
  <property name='Id' type='s' access='read'/>
  <property name='Title' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='WindowId' type='i' access='read'/>
  <property name='IconName' type='s' access='read'/>
  <property name='IconPixmap' type='a(iiay)' access='read'/>
  <property name='IconThemePath' type='s' access='read'/>
  <property name='OverlayIconName' type='s' access='read'/>
  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionIconName' type='s' access='read'/>
  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionMovieName' type='s' access='read'/>
  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
  <property name='ItemIsMenu' type='b' access='read'/>
  <property name='Menu' type='o' access='read'/>
  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/></method>
  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
  <signal name='NewTitle'/>
  <signal name='NewIcon'/>
  <signal name='NewAttentionIcon'/>
  <signal name='NewOverlayIcon'/>
  <signal name='NewToolTip'/>
  <signal name='NewStatus'><arg name='status' type='s'/></signal>
</interface></node>)";

// Parsed on the first call and kept for the life of the process, because the returned interface is
// a pointer into the node. Index 0 is the one interface the XML declares.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// An empty array has no element to take its type from, so the element type is given. The result is
// a floating reference, taken over by the tooltip tuple or by GDBus.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// No item pointer is passed to this callback, so an answer that comes after the item's destruction
// touches nothing of it.
void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer == nullptr && !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
    std::fprintf(stderr, "tray: the tray's watcher did not take the icon: %s\n", error->message);
  }
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, StatusNotifierItemOptions options)
    : bus_(bus), options_(std::move(options)), name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
  // Without a bus both ids stay 0, and the item only keeps its attention flag.
  if (bus_ == nullptr) return;
  // The null slot is the property setter: every property in the XML is read-only.
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  g_autoptr(GError) error = nullptr;
  // The object is exported before the name is requested, so whoever sees the name finds the object
  // behind it. An id of 0 means the export failed; register_with_watcher() and set_attention()
  // test for it.
  object_ = g_dbus_connection_register_object(bus_, kPath, interface_info(), &vtable, this, nullptr, &error);
  if (object_ == 0) std::fprintf(stderr, "tray: cannot offer the icon: %s\n", error->message);
  owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                        nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // An id is 0 when its step never took place, and 0 must not be handed to GLib.
  if (owner_ != 0) g_bus_unown_name(owner_);
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
}

void StatusNotifierItem::register_with_watcher() {
  if (object_ == 0) return;
  // Only the bus name is sent; the host looks for the object at the standard path under it.
  // NO_AUTO_START keeps the call from launching a watcher, and the timeout of 5 s is passed as
  // 5000 ms.
  g_dbus_connection_call(bus_, TrayHost::kWatcherName, TrayHost::kWatcherPath, TrayHost::kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()), nullptr, on_registered,
                         nullptr);
}

void StatusNotifierItem::set_attention(bool attention) {
  if (attention == attention_) return;
  // Stored before the signal is built, since status() reads it: a change from false to true sends
  // "NeedsAttention". It is stored without an exported object too, so attention() stays right.
  attention_ = attention;
  if (object_ == 0) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kInterface, "NewStatus", g_variant_new("(s)", status()), nullptr);
}

void StatusNotifierItem::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // As a string_view, the comparisons below look at the text and not at the pointer.
  const std::string_view name = method;
  // ContextMenu and Scroll have nothing to do: the host shows the menu itself.
  if (name == "Activate" || name == "SecondaryActivate") self->options_.on_activate();
  // A Wayland host hands the token for the window it is about to ask for, before Activate.
  if (name == "ProvideXdgActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    const char* token = nullptr;
    // "&s" borrows the text from `parameters`, which lasts no longer than the call; the callback
    // takes a std::string and so gets its own copy.
    g_variant_get(parameters, "(&s)", &token);
    self->options_.on_activation_token(token);
  }
  // Every call must be answered exactly once, the ignored ones too, or the host waits until its
  // timeout. Null stands for an empty reply, which fits because no method declares an output.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierItem::on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                     GError** error, gpointer data) {
  GVariant* value = static_cast<StatusNotifierItem*>(data)->property(property);
  // GDBus expects a value or an error from a getter, so a null value must come with the error set.
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

GVariant* StatusNotifierItem::property(std::string_view name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(options_.id.c_str());
  if (name == "Title") return g_variant_new_string(options_.title.c_str());
  if (name == "Status") return g_variant_new_string(status());
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(options_.icon_name.c_str());
  if (name == "IconThemePath") return g_variant_new_string(options_.icon_folder.c_str());
  if (name == "AttentionIconName") return g_variant_new_string(options_.attention_icon_name.c_str());
  if (name == "OverlayIconName" || name == "AttentionMovieName") return g_variant_new_string("");
  if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  // "@a(iiay)" places a ready-made variant in the tuple; the only text given is the title.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), options_.title.c_str(), "");
  // False tells the host that a click means Activate, rather than opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(options_.menu_path.c_str());
  return nullptr;
}

}  // namespace reduri
