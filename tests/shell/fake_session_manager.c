/* A session manager for the suspend-inhibitor test: it owns org.gnome.SessionManager on the session
 * bus, registers clients, and prints one line for every inhibitor taken and released:
 * "inhibit COOKIE FLAGS REASON" and "uninhibit COOKIE", then "ready" once it owns its name. Runs
 * until killed. With --hang it never answers an Inhibit, and prints "unanswered FLAGS REASON". */
#include <gio/gio.h>
#include <stdio.h>

static const char introspection[] =
    "<node>"
    "<interface name='org.gnome.SessionManager'>"
    " <method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='o' direction='out'/></method>"
    " <method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "  <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
    " <method name='Uninhibit'><arg type='u' direction='in'/></method>"
    " <method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/></method>"
    "</interface>"
    "<interface name='org.gnome.SessionManager.ClientPrivate'>"
    " <method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface>"
    "</node>";

static const char client_path[] = "/org/gnome/SessionManager/Client1";
static guint next_cookie = 1;
static guint held = 0;
static gboolean hang = FALSE;

static void on_call(GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                    const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "RegisterClient") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client_path));
  } else if (g_strcmp0(method, "Inhibit") == 0) {
    const char *app = NULL, *reason = NULL;
    guint window = 0, flags = 0;
    g_variant_get(parameters, "(&su&su)", &app, &window, &reason, &flags);
    if (hang) {
      printf("unanswered %u %s\n", flags, reason);
      fflush(stdout);
      g_object_ref(invocation); /* kept unanswered for good */
      return;
    }
    guint cookie = next_cookie++;
    held++;
    printf("inhibit %u %u %s\n", cookie, flags, reason);
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  } else if (g_strcmp0(method, "Uninhibit") == 0) {
    guint cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    held--;
    printf("uninhibit %u\n", cookie);
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (g_strcmp0(method, "IsInhibited") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", held > 0));
  } else {
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection *bus, const char *name, gpointer info) {
  (void)name;
  GDBusNodeInfo *node = info;
  g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", node->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(bus, client_path, node->interfaces[1], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  hang = argc > 1 && g_strcmp0(argv[1], "--hang") == 0;
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, NULL,
                 info, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
