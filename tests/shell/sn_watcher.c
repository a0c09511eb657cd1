/* A minimal StatusNotifierWatcher for the tray tests: it owns org.kde.StatusNotifierWatcher on the
 * session bus, claims that a tray host is present, and prints one line "SENDER PATH" for every item
 * that registers, so a test can reach the item and its menu over D-Bus. Runs until killed. */
#include <gio/gio.h>
#include <stdio.h>

/* Takes tray item registrations over D-Bus and reports them as text. main parses this XML and asks
   for the bus name, on_bus exports the object, and the main loop then hands calls to on_call and
   property reads to on_get. No list of items is kept: the printed lines are the sole record. */
static const char introspection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    " <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    " <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    " <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    " <property name='ProtocolVersion' type='i' access='read'/>"
    " <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static void on_call(GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                    const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)bus, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char *item = NULL;
    g_variant_get(parameters, "(&s)", &item);
    /* An item may register with an object path or with a bus name. A path is printed as given; a
       name such as :1.42 does not start with a slash and gives the default path. The sender is
       printed because it is the address that reaches the item. */
    printf("%s %s\n", sender, item[0] == '/' ? item : "/StatusNotifierItem");
    fflush(stdout);
  }
  /* Both methods return nothing, so one empty reply serves them; a host registration has no other
     effect. */
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant *on_get(GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                        const char *property, GError **error, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)error, (void)data;
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* Left for RegisteredStatusNotifierItems: an empty list, whatever has registered. */
  return g_variant_new_strv(NULL, 0);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection *bus, const char *name, gpointer info) {
  (void)name;
  /* Exported before the name is requested, so an item that sees the watcher appear can register at
     once. */
  GDBusInterfaceInfo *interface = ((GDBusNodeInfo *)info)->interfaces[0];
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", interface, &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

int main(void) {
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 NULL, info, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
