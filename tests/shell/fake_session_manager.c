/* A session manager for the inhibitor and session tests: it owns org.gnome.SessionManager on the
 * session bus, registers clients ("registered APP"), and prints one line for every inhibitor taken
 * and released: "inhibit COOKIE FLAGS REASON" and "uninhibit COOKIE", then "ready" once it owns its
 * name. SIGUSR1 ends the session: QueryEndSession and then EndSession to the last client registered,
 * whose answers print "response TRUE|FALSE"; "unregistered" when it unregisters. Runs until killed.
 * With --hang it never answers an Inhibit, and prints "unanswered FLAGS REASON". With --portal it is
 * the desktop portal's inhibitor instead (org.freedesktop.portal.Desktop), with the same lines: an
 * inhibitor is taken with Inhibit and released by closing the request it returned. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>

/* Answers inhibitor and session calls from one GLib main loop and logs them on standard output.
   Objects are exported by the position of their interface in this XML (0 the manager, 1 its
   client, 2 the portal, 3 a portal request), so the order here has to match those indexes. on_call
   serves the calls to these objects, and both kinds of inhibitor draw on one cookie counter.
   SIGUSR1 goes the other way: on_usr1 sends signals to the client that RegisterClient noted, whose
   answers come back through on_call. */
static const char introspection[] =
    "<node>"
    "<interface name='org.gnome.SessionManager'>"
    " <method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='o' direction='out'/></method>"
    " <method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "  <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
    " <method name='Uninhibit'><arg type='u' direction='in'/></method>"
    " <method name='UnregisterClient'><arg type='o' direction='in'/></method>"
    " <method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/></method>"
    "</interface>"
    "<interface name='org.gnome.SessionManager.ClientPrivate'>"
    " <method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Inhibit'>"
    " <method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "  <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Request'>"
    " <method name='Close'/>"
    "</interface>"
    "</node>";

static const char client_path[] = "/org/gnome/SessionManager/Client1";
static guint next_cookie = 1;
/* Counts inhibitors taken through the session manager for IsInhibited; the portal's are not
   counted. */
static guint held = 0;
static gboolean hang = FALSE;
static GDBusConnection *session_bus = NULL;
/* Unique bus name of the last RegisterClient caller, NULL until there is one. */
static char *client_name = NULL;
static GDBusNodeInfo *node_info = NULL;
/* A tentative definition: portal_inhibit needs the table's address before on_call, which the table
   points to, is defined. */
static const GDBusInterfaceVTable vtable;

/* The portal's Inhibit: a request object per inhibitor, its Close the release. */
static void portal_inhibit(GVariant *parameters, GDBusMethodInvocation *invocation) {
  const char *window = NULL;
  guint flags = 0;
  GVariant *options = NULL;
  /* options is a new reference, and reason will point into it, so the unref has to wait until
     reason has been printed. */
  g_variant_get(parameters, "(&su@a{sv})", &window, &flags, &options);
  const char *reason = "";
  g_variant_lookup(options, "reason", "&s", &reason);
  guint cookie = next_cookie++;
  char *request = g_strdup_printf("/org/freedesktop/portal/desktop/request/test/r%u", cookie);
  /* The object is registered before its path is returned, so a prompt Close finds it. The cookie
     travels as the object's user data, which is how on_call knows the inhibitor released: cookie 2
     gets a path ending in r2 and prints uninhibit 2. */
  g_dbus_connection_register_object(session_bus, request, node_info->interfaces[3], &vtable, GUINT_TO_POINTER(cookie),
                                    NULL, NULL);
  printf("inhibit %u %u %s\n", cookie, flags, reason);
  fflush(stdout);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request));
  g_variant_unref(options);
  g_free(request);
}

static void emit_to_client(const char *signal) {
  /* Before a client has registered, a SIGUSR1 sends nothing. */
  if (client_name == NULL) return;
  g_dbus_connection_emit_signal(session_bus, client_name, client_path, "org.gnome.SessionManager.ClientPrivate", signal,
                                g_variant_new("(u)", 0u), NULL);
}

/* g_unix_signal_add runs this from the main loop and not in signal context, so it may use GLib
   freely. EndSession follows at once, without waiting for the client's EndSessionResponse. */
static gboolean on_usr1(gpointer data) {
  (void)data;
  emit_to_client("QueryEndSession");
  emit_to_client("EndSession");
  return G_SOURCE_CONTINUE;
}

static void on_call(GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                    const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)data;
  /* Tested by interface first: Inhibit is a method of the session manager too, with other
     arguments, and a test by method name would unpack the wrong types. */
  if (g_strcmp0(interface, "org.freedesktop.portal.Inhibit") == 0) {
    portal_inhibit(parameters, invocation);
  } else if (g_strcmp0(interface, "org.freedesktop.portal.Request") == 0) {
    printf("uninhibit %u\n", GPOINTER_TO_UINT(data));
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (g_strcmp0(method, "RegisterClient") == 0) {
    const char *app = NULL, *startup = NULL;
    g_variant_get(parameters, "(&s&s)", &app, &startup);
    /* A later client takes the place of the earlier one; g_free accepts the initial NULL. */
    g_free(client_name);
    client_name = g_strdup(sender);
    printf("registered %s\n", app);
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client_path));
  } else if (g_strcmp0(method, "UnregisterClient") == 0) {
    printf("unregistered\n");
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (g_strcmp0(method, "EndSessionResponse") == 0) {
    gboolean ok = FALSE;
    const char *reason = NULL;
    g_variant_get(parameters, "(b&s)", &ok, &reason);
    printf("response %s\n", ok ? "TRUE" : "FALSE");
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (g_strcmp0(method, "Inhibit") == 0) {
    const char *app = NULL, *reason = NULL;
    guint window = 0, flags = 0;
    g_variant_get(parameters, "(&su&su)", &app, &window, &reason, &flags);
    /* Returns before a cookie is spent or held is raised, so the caller waits until its own
       timeout and IsInhibited stays FALSE. */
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
    /* The flags asked about are not read; one held inhibitor of whatever kind gives TRUE. */
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", held > 0));
  } else {
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection *bus, const char *name, gpointer info) {
  GDBusNodeInfo *node = info;
  session_bus = bus;
  /* The owned name tells the role. Request objects are not exported here, as portal_inhibit makes
     one per inhibitor. */
  if (g_strcmp0(name, "org.freedesktop.portal.Desktop") == 0) {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[2], &vtable, NULL, NULL,
                                      NULL);
    return;
  }
  g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", node->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(bus, client_path, node->interfaces[1], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  /* Both options are read from the first argument, so they exclude each other. */
  hang = argc > 1 && g_strcmp0(argv[1], "--hang") == 0;
  /* Installed before the loop can print ready, because an unhandled SIGUSR1 would end the process. */
  g_unix_signal_add(SIGUSR1, on_usr1, NULL);
  const gboolean portal = argc > 1 && g_strcmp0(argv[1], "--portal") == 0;
  node_info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, portal ? "org.freedesktop.portal.Desktop" : "org.gnome.SessionManager",
                 G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, NULL, node_info, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
