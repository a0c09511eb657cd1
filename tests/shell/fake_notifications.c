/* A notification service for the notification tests: it owns GNOME's org.gtk.Notifications
 * ("gtk") or org.freedesktop.Notifications ("fdo") on the session bus, as the argument says, and
 * prints "ready" once it owns the name. Each notification shown prints one line of tab-separated
 * fields:
 *   notify  ID  REPLACES  TITLE  BODY  [default=ACTION]  [LABEL=ACTION]...
 * (gtk: ID is the application's id for it and REPLACES is empty; fdo: ID is the number this service
 * gave it and REPLACES the number it replaces, or 0), and each one withdrawn "withdraw ID".
 * A line "click ID LABEL" on standard input chooses the button LABEL of notification ID ("default":
 * the notification itself), as the desktop does: gtk activates the action on the application over
 * org.freedesktop.Application, fdo emits ActionInvoked; the notification is closed then. Runs until
 * killed. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* Records notifications sent over D-Bus and sends a user's choice back to the program that showed
   them. on_call has add_gtk or add_fdo keep a Shown under the notification's id and print its
   line; on_input passes a typed choice to click, which finds the Shown and answers its sender. The
   callbacks share the static variables without locks, because one main loop runs them in turn.
   main must set gtk_flavour and create the table before that loop starts. */
static const char gtk_xml[] =
    "<node><interface name='org.gtk.Notifications'>"
    " <method name='AddNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='a{sv}' direction='in'/></method>"
    " <method name='RemoveNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

/* GDBus checks the arguments of a call against these signatures before on_call runs, so the
   handlers unpack them without checking types themselves. */
static const char fdo_xml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    " <method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "  <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "  <arg type='u' direction='out'/></method>"
    " <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    " <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    " <method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "  <arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    " <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    " <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

/* What a click needs: who showed it, under which application id, and each label's action. */
typedef struct {
  char *sender;
  char *app_id;
  GHashTable *actions; /* label -> action (gtk: a detailed action name; fdo: the action's key) */
} Shown;

static gboolean gtk_flavour;
static GDBusConnection *bus;
/* Keys are text in both flavours: fdo numbers are stored in decimal, so the id read from a click
   line is looked up as it stands. */
static GHashTable *shown; /* id -> Shown */
/* Starts at 1 because 0 in a Notify call means that nothing is replaced. */
static guint next_id = 1;

static void shown_free(gpointer data) {
  Shown *s = data;
  g_free(s->sender);
  g_free(s->app_id);
  g_hash_table_unref(s->actions);
  g_free(s);
}

static Shown *shown_new(const char *sender, const char *app_id) {
  Shown *s = g_new0(Shown, 1);
  s->sender = g_strdup(sender);
  s->app_id = g_strdup(app_id);
  s->actions = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  return s;
}

static void add_action(Shown *s, GString *line, const char *label, const char *action) {
  /* A label used twice keeps the later action, though the printed line lists both. */
  g_hash_table_replace(s->actions, g_strdup(label), g_strdup(action));
  g_string_append_printf(line, "\t%s=%s", label, action);
}

/* Joins action and target into one string that click can split again: app.show with the string
   target r1 becomes app.show::r1, and without a target the name stays as it is. The caller frees
   the result. */
static char *detailed(const char *action, GVariant *target) {
  return g_action_print_detailed_name(action, target);
}

static void add_gtk(const char *sender, GVariant *parameters) {
  const char *app_id = NULL, *id = NULL;
  g_autoptr(GVariant) dict = NULL;
  /* The & strings point into parameters and are not freed; the @ dictionary is a new reference,
     which g_autoptr drops. */
  g_variant_get(parameters, "(&s&s@a{sv})", &app_id, &id, &dict);
  const char *title = "", *body = "", *action = NULL;
  g_variant_lookup(dict, "title", "&s", &title);
  g_variant_lookup(dict, "body", "&s", &body);
  Shown *s = shown_new(sender, app_id);
  GString *line = g_string_new(NULL);
  g_string_printf(line, "notify\t%s\t\t%s\t%s", id, title, body);
  if (g_variant_lookup(dict, "default-action", "&s", &action)) {
    g_autoptr(GVariant) target = g_variant_lookup_value(dict, "default-action-target", NULL);
    g_autofree char *name = detailed(action, target);
    add_action(s, line, "default", name);
  }
  g_autoptr(GVariant) buttons = g_variant_lookup_value(dict, "buttons", G_VARIANT_TYPE("aa{sv}"));
  for (gsize i = 0; buttons != NULL && i < g_variant_n_children(buttons); i++) {
    g_autoptr(GVariant) button = g_variant_get_child_value(buttons, i);
    const char *label = "", *button_action = "";
    g_variant_lookup(button, "label", "&s", &label);
    g_variant_lookup(button, "action", "&s", &button_action);
    g_autoptr(GVariant) target = g_variant_lookup_value(button, "target", NULL);
    g_autofree char *name = detailed(button_action, target);
    add_action(s, line, label, name);
  }
  /* An id already on show has its old Shown freed here, so later clicks see the new buttons alone. */
  g_hash_table_replace(shown, g_strdup(id), s);
  printf("%s\n", line->str);
  /* Standard output to a pipe is buffered in blocks; without the flush a waiting test would not
     see the line. */
  fflush(stdout);
  g_string_free(line, TRUE);
}

static guint add_fdo(const char *sender, GVariant *parameters) {
  const char *app = NULL, *icon = NULL, *title = NULL, *body = NULL;
  guint replaces = 0;
  gint timeout = 0;
  g_autofree const char **actions = NULL;
  g_autoptr(GVariant) hints = NULL;
  /* ^a&s allocates the array but borrows its strings, so g_autofree frees the array alone. */
  g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &timeout);
  /* A replacement keeps its number and spends no new one: Notify with 0, then 1, then 0 again
     gives ids 1, 1 and 2. */
  const guint id = replaces != 0 ? replaces : next_id++;
  Shown *s = shown_new(sender, app);
  GString *line = g_string_new(NULL);
  g_string_printf(line, "notify\t%u\t%u\t%s\t%s", id, replaces, title, body);
  /* The array alternates key and label, and an entry without a partner is left out. With default,
     Open, stop, Stop the line gets default=default and Stop=stop: the default action's own label
     is dropped so that click finds it under a fixed word. */
  for (gsize i = 0; actions != NULL && actions[i] != NULL && actions[i + 1] != NULL; i += 2) {
    add_action(s, line, strcmp(actions[i], "default") == 0 ? "default" : actions[i + 1], actions[i]);
  }
  g_hash_table_replace(shown, g_strdup_printf("%u", id), s);
  printf("%s\n", line->str);
  fflush(stdout);
  g_string_free(line, TRUE);
  return id;
}

static void withdrawn(const char *id) {
  g_hash_table_remove(shown, id);
  printf("withdraw %s\n", id);
  fflush(stdout);
}

/* Serves both flavours by method name, as their names do not overlap. Each branch answers the
   invocation exactly once, which also gives up its reference. */
static void on_call(GDBusConnection *connection, const char *sender, const char *path, const char *interface,
                    const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)connection, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "AddNotification") == 0) {
    add_gtk(sender, parameters);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (g_strcmp0(method, "RemoveNotification") == 0) {
    const char *app = NULL, *id = NULL;
    g_variant_get(parameters, "(&s&s)", &app, &id);
    withdrawn(id);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (g_strcmp0(method, "Notify") == 0) {
    /* add_fdo runs while the reply is being built, so the notify line is out before the caller
       learns the id. */
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", add_fdo(sender, parameters)));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint id = 0;
    g_variant_get(parameters, "(u)", &id);
    g_autofree char *key = g_strdup_printf("%u", id);
    withdrawn(key);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char *caps[] = {"actions", "body", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

/* "io.tarvel.runner-desktop" -> "/io/tarvel/runner_desktop", as GApplication makes it. */
static char *object_path_of(const char *app_id) {
  char *path = g_strconcat("/", app_id, NULL);
  for (char *c = path; *c != '\0'; c++) {
    if (*c == '.') *c = '/';
    if (*c == '-') *c = '_';
  }
  return path;
}

static void click(const char *id, const char *label) {
  Shown *s = g_hash_table_lookup(shown, id);
  const char *action = s != NULL ? g_hash_table_lookup(s->actions, label) : NULL;
  if (action == NULL) {
    printf("no-such-button %s %s\n", id, label);
    fflush(stdout);
    return;
  }
  if (!gtk_flavour) {
    g_dbus_connection_emit_signal(bus, s->sender, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", (guint)g_ascii_strtoull(id, NULL, 10), action),
                                  NULL);
  } else {
    g_autofree char *name = NULL;
    g_autoptr(GVariant) target = NULL;
    /* Undoes detailed: app.show::r1 gives the name app.show and the target r1; without a target it
       stays NULL. */
    g_action_parse_detailed_name(action, &name, &target, NULL);
    GVariantBuilder parameter;
    /* ActivateAction takes its parameter as an array of zero or one variants, so no target means
       an empty array. */
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    if (target != NULL) g_variant_builder_add(&parameter, "v", target);
    g_autofree char *path = object_path_of(s->app_id);
    /* Applications export their actions without the app. scope: app.show is called as show. */
    const char *plain = g_str_has_prefix(name, "app.") ? name + 4 : name;
    /* g_variant_new consumes the builder, and NULL stands for an empty a{sv}. No callback is
       given, so the outcome of the call is not looked at. */
    g_dbus_connection_call(bus, s->sender, path, "org.freedesktop.Application", "ActivateAction",
                           g_variant_new("(sava{sv})", plain, &parameter, NULL), NULL, G_DBUS_CALL_FLAGS_NONE, 5000,
                           NULL, NULL, NULL);
  }
  printf("clicked %s %s\n", id, label);
  fflush(stdout);
  /* This frees s and the action string inside it, so it has to come after their last use. A second
     click on the same id prints no-such-button. */
  g_hash_table_remove(shown, id); /* closed once chosen, as the desktop does */
}

static gboolean on_input(GIOChannel *input, GIOCondition condition, gpointer data) {
  (void)condition, (void)data;
  g_autofree char *line = NULL;
  /* End of input or a read error removes the watch, while the service itself keeps running. */
  if (g_io_channel_read_line(input, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  g_strchomp(line);
  /* At most three parts, so a label may contain spaces: click 3 Show log gives click, 3 and Show
     log. */
  g_auto(GStrv) words = g_strsplit(line, " ", 3);
  if (g_strv_length(words) == 3 && strcmp(words[0], "click") == 0) click(words[1], words[2]);
  return G_SOURCE_CONTINUE;
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

/* Called before the name is requested, so the object is in place by the time a client can find the
   name. */
static void on_bus(GDBusConnection *connection, const char *name, gpointer info) {
  (void)name;
  GDBusNodeInfo *node = info;
  bus = connection;
  const char *path = gtk_flavour ? "/org/gtk/Notifications" : "/org/freedesktop/Notifications";
  g_dbus_connection_register_object(connection, path, node->interfaces[0], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *connection, const char *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  if (argc != 2 || (strcmp(argv[1], "gtk") != 0 && strcmp(argv[1], "fdo") != 0)) {
    fprintf(stderr, "usage: fake_notifications gtk|fdo\n");
    return 2;
  }
  gtk_flavour = strcmp(argv[1], "gtk") == 0;
  shown = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, shown_free);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(gtk_flavour ? gtk_xml : fdo_xml, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, gtk_flavour ? "org.gtk.Notifications" : "org.freedesktop.Notifications",
                 G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, NULL, info, NULL);
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_input, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
