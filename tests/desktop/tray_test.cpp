// The tray as the desktop's tray host sees it, on a bus of the test's own: the StatusNotifierItem
// and its dbusmenu menu read and clicked over D-Bus, against a StatusNotifierWatcher of the test's
// own that may be missing, have no host, gain one late or lose it. Also: the menu reads the
// runtimes when told they changed, once for a burst, and never on a clock.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop/tray.h"
#include "main_context.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;

// Stands in for the runtimes behind the menu. Commands are recorded and change no state, so alpha
// stays stopped after "start alpha" until a test edits the list itself. The reads counter lets a
// test tell a menu that was refreshed from one that was left alone.
struct FakeRuntimes final : TrayRuntimes {
  std::vector<TrayRuntime> runtimes;
  std::vector<std::string> done;  // "start alpha", "stop beta", …
  int reads = 0;
  std::vector<TrayRuntime> list() override {
    ++reads;
    return runtimes;
  }
  void start(const std::string& id) override { done.push_back("start " + id); }
  void stop(const std::string& id) override { done.push_back("stop " + id); }
  void restart(const std::string& id) override { done.push_back("restart " + id); }
};

// Runs the main loop for the whole time, since the condition is never true. Tests use it before
// claiming that something did not happen, and to let work deferred to the loop be done.
void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// Opens a private connection instead of the shared one from g_bus_get_sync, so its holder has a
// unique name of its own and the tray sees a separate peer. The message bus flag is needed for
// that name: it makes GIO greet the bus on connecting. The caller owns the reference; a failure
// fails the test and returns null.
GDBusConnection* new_connection() {
  GError* error = nullptr;
  auto* bus = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(bus, nullptr) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return bus;
}

// A call made from a connection of the test's own, answered while the main loop serves the tray.
GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* interface, const char* method,
               GVariant* parameters, bool quiet = false) {
  // Lives on the stack of call(), which is sound because the function spins until the callback has
  // set done. The value stays null when the call fails, and quiet keeps such a failure from
  // failing the test.
  struct Reply {
    GVariant* value = nullptr;
    bool done = false;
    bool quiet;
  } reply{.quiet = quiet};
  // The call has to be asynchronous. The tray answers from this same thread's main loop, so a
  // blocking call would wait for a reply that nobody is free to send. The caller owns the returned
  // variant.
  g_dbus_connection_call(
      bus, dest, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Reply*>(data);
        GError* error = nullptr;
        answer->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr && !answer->quiet) ADD_FAILURE() << error->message;
        g_clear_error(&error);
        answer->done = true;
      },
      &reply);
  spin_until([&] { return reply.done; });
  return reply.value;
}

// A StatusNotifierWatcher on a connection of its own: it records the items that register, says
// whether a host is there as the test sets it, and goes away with its connection.
class FakeWatcher {
 public:
  explicit FakeWatcher(bool host) : bus_(new_connection()), host_(host) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"(<node>
      <interface name='org.kde.StatusNotifierWatcher'>
        <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
        <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
        <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
        <signal name='StatusNotifierHostRegistered'/>
        <signal name='StatusNotifierHostUnregistered'/>
      </interface></node>)", nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    // The object goes on the connection before the name is requested. A tray that reacts to the
    // name appearing then finds the methods and the property already there.
    object_ = g_dbus_connection_register_object(bus_, TrayHost::kWatcherPath, node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, TrayHost::kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
    // The name is granted through the main loop, so the constructor spins until it is. A test can
    // count on the watcher being visible on the bus from the next line on.
    EXPECT_TRUE(spin_until([this] { return owned_; })) << "the watcher's name";
  }
  ~FakeWatcher() {
    // Both registrations carry this object as their user data, so they are withdrawn before it
    // dies. The connection is then closed explicitly, because dropping one reference would not
    // close it while something else still held another.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  void set_host(bool host) {
    // The value changes before the signal goes out, so a listener that reads the property again on
    // hearing the signal gets the new answer. The signal has no destination and is broadcast.
    host_ = host;
    g_dbus_connection_emit_signal(bus_, nullptr, TrayHost::kWatcherPath, TrayHost::kWatcherName,
                                  host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
  }
  std::vector<std::string> items;  // "SENDER NAME-OR-PATH"

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // Items are kept with the unique name of their sender, which lets a test check who registered
    // as well as what. A host registration is acknowledged and otherwise ignored.
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char* item = nullptr;
      g_variant_get(parameters, "(&s)", &item);
      static_cast<FakeWatcher*>(data)->items.push_back(std::string(sender) + " " + item);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // The interface declares a single property, so the name asked for needs no check. The answer is
  // read from host_ at the time of the call, which is how a watcher can have a host from its start
  // without ever sending a signal.
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                          gpointer data) {
    return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host_);
  }

  GDBusConnection* bus_;
  bool host_;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

// One node of the menu tree as the client received it, with the properties the tests look at. The
// id is what a click has to send back.
struct Entry {
  int id;
  std::string label;
  std::string type;
  bool enabled;
  bool visible;
  std::vector<Entry> children;
};

// Turns a dbusmenu layout node, made of id, properties and children, into an Entry and does the
// same for its children. The text pointers borrow from the properties variant, so they are copied
// into strings before it is released.
Entry entry_of(GVariant* layout) {
  Entry entry{};
  g_autoptr(GVariant) properties = nullptr;
  g_autoptr(GVariantIter) children = nullptr;
  g_variant_get(layout, "(i@a{sv}av)", &entry.id, &properties, &children);
  const char* text = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
  if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
  gboolean flag = TRUE;
  // dbusmenu leaves out properties that have their default value, and the default here is true. A
  // missing "enabled" therefore means enabled, and only an explicit false, found by the lookup,
  // turns the entry off. "visible" is read the same way.
  entry.enabled = !g_variant_lookup(properties, "enabled", "b", &flag) || flag;
  flag = TRUE;
  entry.visible = !g_variant_lookup(properties, "visible", "b", &flag) || flag;
  GVariant* child = nullptr;
  // Each child arrives wrapped in a variant, and the "v" format unwraps it into a new reference
  // that has to be released in every round.
  while (g_variant_iter_next(children, "v", &child)) {
    entry.children.push_back(entry_of(child));
    g_variant_unref(child);
  }
  return entry;
}

// The label of every visible entry, "-" for a separator, " (off)" after one that cannot be chosen;
// a runtime's entries follow as "label/…".
std::vector<std::string> labels(const Entry& menu) {
  std::vector<std::string> out;
  // Two levels are read, which is as deep as this menu goes. A hidden entry takes its children
  // with it. For a stopped alpha the list has "Alpha — stopped" followed by "Alpha —
  // stopped/Start" and "Alpha — stopped/Stop (off)".
  for (const auto& entry : menu.children) {
    if (!entry.visible) continue;
    out.push_back(entry.type == "separator" ? "-" : entry.label + (entry.enabled ? "" : " (off)"));
    for (const auto& child : entry.children) {
      out.push_back(entry.label + "/" + child.label + (child.enabled ? "" : " (off)"));
    }
  }
  return out;
}

// An empty list of property names asks dbusmenu for all of them. The null is the terminator that
// the "^as" format needs.
const char* const kAllProperties[] = {nullptr};

// Holds both sides of the conversation: bus_ is the shared session connection given to the tray,
// client_ a private one that plays the tray host. One runtime is stopped and one runs, so each of
// Start, Stop and Restart is enabled for one of them. What the menu asks of the runtimes lands in
// runtimes_.done, what it asks of the shell in done_.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)), client_(new_connection()) {
    runtimes_.runtimes = {{.id = "alpha", .name = "Alpha", .state = "stopped"},
                          {.id = "beta", .name = "Beta", .state = "running"}};
  }
  ~TrayTest() override {
    g_object_unref(client_);
    g_object_unref(bus_);
  }

  // The closures point at the fixture. That holds because each test makes its Tray as a local,
  // which is gone before the fixture's members are.
  Tray::Actions actions() {
    return {.show = [this] { done_.push_back("show"); },
            .about = [this] { done_.push_back("about"); },
            .quit = [this] { done_.push_back("quit"); },
            .show_logs = [this](const std::string& id) { done_.push_back("logs " + id); },
            .host_changed = [this](bool present) { hosts_.push_back(present); }};
  }
  const char* tray_name() const { return g_dbus_connection_get_unique_name(bus_); }
  // The menu goes on the bus once the tray has the connection, a moment after it is made.
  void wait_for_menu() {
    // Asks for the root alone, at depth 0, until an answer comes. The calls are quiet because an
    // error is the expected reply as long as the menu object is not on the bus yet.
    EXPECT_TRUE(spin_until([this] {
      g_autoptr(GVariant) reply = call(client_, tray_name(), Tray::kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                       g_variant_new("(ii^as)", 0, 0, kAllProperties), true);
      return reply != nullptr;
    }));
  }

  // The menu, and its layout's revision.
  Entry menu(guint* revision = nullptr) {
    g_autoptr(GVariant) reply = call(client_, tray_name(), Tray::kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                     g_variant_new("(ii^as)", 0, -1, kAllProperties));
    // A failed call has already failed the test in call(); the empty entry lets the test run on,
    // and the revision is left as the caller set it.
    if (reply == nullptr) return {};
    g_autoptr(GVariant) layout = g_variant_get_child_value(reply, 1);
    if (revision != nullptr) g_variant_get_child(reply, 0, "u", revision);
    return entry_of(layout);
  }
  // Clicks the entry with this path of labels.
  void click(const std::vector<std::string>& path) {
    // The menu is read afresh for each click, so the id sent belongs to the layout being served
    // now.
    Entry entry = menu();
    for (const auto& label : path) {
      auto found = std::find_if(entry.children.begin(), entry.children.end(), [&](const Entry& e) { return e.label == label; });
      ASSERT_NE(found, entry.children.end()) << label;
      entry = *found;
    }
    g_autoptr(GVariant) reply = call(client_, tray_name(), Tray::kMenuPath, "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
  }
  std::string item_property(const char* name) {
    g_autoptr(GVariant) reply = call(client_, tray_name(), StatusNotifierItem::kPath, "org.freedesktop.DBus.Properties",
                                     "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return {};
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Printing a variant puts quotes around a string, so strings and object paths are returned
    // bare to be compared directly. Other types come back in GVariant's text form.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      return g_variant_get_string(value, nullptr);
    }
    g_autofree char* text = g_variant_print(value, FALSE);
    return text;
  }
  void item_call(const char* method) {
    g_autoptr(GVariant) reply = call(client_, tray_name(), StatusNotifierItem::kPath, "org.kde.StatusNotifierItem",
                                     method, g_variant_new("(ii)", 0, 0));
  }

  GDBusConnection* bus_;
  GDBusConnection* client_;
  FakeRuntimes runtimes_;
  std::vector<std::string> done_;
  std::vector<bool> hosts_;
};

TEST_F(TrayTest, ServesTheMenuWithEachRuntimeAndItsEntries) {
  Tray tray(bus_, actions(), runtimes_);
  wait_for_menu();
  EXPECT_EQ(labels(menu()), (std::vector<std::string>{
                                "Show Vornako Reduri", "-",
                                "Alpha \u2014 stopped", "Alpha \u2014 stopped/Start", "Alpha \u2014 stopped/Stop (off)",
                                "Alpha \u2014 stopped/Restart (off)", "Alpha \u2014 stopped/Logs",
                                "Beta \u2014 running", "Beta \u2014 running/Start (off)", "Beta \u2014 running/Stop",
                                "Beta \u2014 running/Restart", "Beta \u2014 running/Logs",
                                "-", "Start all", "Stop all", "-", "About Vornako Reduri", "Quit"}));

  runtimes_.runtimes.clear();
  tray.changed();
  // changed() puts the read off until the loop is idle, so the loop has to run before the new menu
  // can be seen.
  spin_for(100ms);
  EXPECT_EQ(labels(menu()), (std::vector<std::string>{"Show Vornako Reduri", "-", "Start all (off)", "Stop all (off)",
                                                      "-", "About Vornako Reduri", "Quit"}))
      << "no runtimes: one separator, nothing to start or stop";
}

TEST_F(TrayTest, EachEntryDoesWhatItSays) {
  Tray tray(bus_, actions(), runtimes_);
  wait_for_menu();
  struct Case {
    std::vector<std::string> path;
    std::vector<std::string> runtime_calls;
    std::vector<std::string> shell_calls;
  };
  // The paths stay valid from case to case because the fake runtimes do not change state when told
  // to. Alpha is still labelled as stopped when "Start all" is clicked.
  const Case cases[] = {
      {{"Show Vornako Reduri"}, {}, {"show"}},
      {{"Alpha \u2014 stopped", "Start"}, {"start alpha"}, {}},
      {{"Beta \u2014 running", "Stop"}, {"stop beta"}, {}},
      {{"Beta \u2014 running", "Restart"}, {"restart beta"}, {}},
      {{"Beta \u2014 running", "Logs"}, {}, {"logs beta"}},
      {{"Start all"}, {"start alpha"}, {}},  // beta runs already
      {{"Stop all"}, {"stop beta"}, {}},     // alpha is stopped already
      {{"About Vornako Reduri"}, {}, {"about"}},
      {{"Quit"}, {}, {"quit"}},
  };
  for (const auto& c : cases) {
    runtimes_.done.clear();
    done_.clear();
    click(c.path);
    const bool heard = spin_until([&] { return !runtimes_.done.empty() || !done_.empty(); }, 2s);
    EXPECT_TRUE(heard) << c.path.back();
    // The first recorded call ends the wait above. The extra time lets a second, unwanted call
    // arrive, which the exact comparisons below would then show.
    spin_for(50ms);
    EXPECT_EQ(runtimes_.done, c.runtime_calls) << c.path.back();
    EXPECT_EQ(done_, c.shell_calls) << c.path.back();
  }
}

TEST_F(TrayTest, ReadsTheRuntimesWhenToldTheyChangedOnceForABurstAndNeverOnAClock) {
  Tray tray(bus_, actions(), runtimes_);
  EXPECT_EQ(runtimes_.reads, 1) << "read once when made";
  wait_for_menu();
  guint revision = 0;
  (void)menu(&revision);

  // Long enough for a timer of one or two seconds to have fired and raised the count.
  spin_for(2500ms);
  EXPECT_EQ(runtimes_.reads, 1) << "nothing changed, nothing read";

  runtimes_.runtimes[0].state = "running";
  // Three notices in a row, with no turn of the loop between them, must end in one read: the count
  // goes from 1 to 2, not to 4.
  for (int i = 0; i < 3; ++i) tray.changed();
  EXPECT_EQ(runtimes_.reads, 1) << "read once the loop is idle";
  spin_for(200ms);
  EXPECT_EQ(runtimes_.reads, 2);
  guint after = 0;
  const auto entries = labels(menu(&after));
  // Places 0 and 1 are the Show entry and the separator, so alpha's own line is at 2 and its Start
  // entry at 3.
  EXPECT_EQ(entries[2], "Alpha \u2014 running");
  EXPECT_EQ(entries[3], "Alpha \u2014 running/Start (off)");
  EXPECT_EQ(after, revision) << "a state changes the labels in place, not the menu";

  // A notice after a finished burst has to schedule a read again; this fails if the mark of a
  // pending read is not cleared.
  tray.changed();
  spin_for(200ms);
  EXPECT_EQ(runtimes_.reads, 3);
}

TEST_F(TrayTest, TheIconIsNamedFromAFolderTheHostCanRead) {
  Tray tray(bus_, actions(), runtimes_);
  EXPECT_EQ(item_property("IconName"), "io.tarvel.runner-desktop-symbolic");
  EXPECT_EQ(item_property("AttentionIconName"), "io.tarvel.runner-desktop-attention-symbolic");
  EXPECT_EQ(item_property("Menu"), Tray::kMenuPath);
  // The host loads the icon by itself from this folder, so the name alone is not enough and the
  // files must be on disk. file_size throws when one is missing, which fails the test as well.
  const std::filesystem::path folder = item_property("IconThemePath");
  for (const char* file : {"io.tarvel.runner-desktop-symbolic.svg", "io.tarvel.runner-desktop-attention-symbolic.svg"}) {
    EXPECT_GT(std::filesystem::file_size(folder / file), 0u) << file;
  }
}

TEST_F(TrayTest, ARuntimeThatNeedsAttentionMarksTheIconUntilTheWindowIsShown) {
  Tray tray(bus_, actions(), runtimes_);
  EXPECT_EQ(item_property("Status"), "Active");
  runtimes_.runtimes[1].state = "errored: gave up after 5 rapid failures";
  tray.changed();
  spin_for(100ms);
  EXPECT_EQ(item_property("Status"), "NeedsAttention");

  // Both ways of activating the icon show the window. The mark is cleared by the first of them, so
  // the second round checks that the status stays Active.
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    done_.clear();
    item_call(method);
    EXPECT_EQ(done_, std::vector<std::string>{"show"}) << method;
    EXPECT_EQ(item_property("Status"), "Active") << method;
  }
  tray.changed();
  spin_for(100ms);
  EXPECT_EQ(item_property("Status"), "Active") << "the same reason, already seen, marks nothing";
}

TEST_F(TrayTest, WithoutAWatcherThereIsNoHostAndTheMenuIsServedAllTheSame) {
  Tray tray(bus_, actions(), runtimes_);
  spin_for(300ms);
  EXPECT_FALSE(tray.host_present());
  // The callback reports changes. No host was there at the start and none came, so it must not be
  // called at all.
  EXPECT_TRUE(hosts_.empty());
  wait_for_menu();
  EXPECT_EQ(labels(menu()).front(), "Show Vornako Reduri");
}

TEST_F(TrayTest, FollowsAHostThatComesLateAndGoes) {
  auto watcher = std::make_unique<FakeWatcher>(false);
  Tray tray(bus_, actions(), runtimes_);
  ASSERT_TRUE(spin_until([&] { return !watcher->items.empty(); })) << "the item registers with the watcher";
  // The process id and a running number make the item's name. The sender in front shows that the
  // registration came over the tray's own connection.
  EXPECT_EQ(watcher->items[0], std::string(tray_name()) + " org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");
  spin_for(300ms);
  EXPECT_FALSE(tray.host_present()) << "a watcher without a host";
  EXPECT_TRUE(hosts_.empty());

  // The wait puts the host's arrival well after registration, so a tray that asks about a host
  // just once at startup would miss it.
  spin_for(3s);
  watcher->set_host(true);
  ASSERT_TRUE(spin_until([&] { return tray.host_present(); })) << "a host 3 s late";
  EXPECT_EQ(hosts_, std::vector<bool>{true});

  watcher->set_host(false);
  ASSERT_TRUE(spin_until([&] { return !tray.host_present(); })) << "the host goes";
  EXPECT_EQ(hosts_, (std::vector<bool>{true, false}));

  watcher->set_host(true);
  ASSERT_TRUE(spin_until([&] { return tray.host_present(); }));
  // No signal announces this loss. The tray has to conclude it from the watcher's name leaving the
  // bus.
  watcher.reset();
  ASSERT_TRUE(spin_until([&] { return !tray.host_present(); })) << "the watcher goes, and the host with it";

  // This watcher has a host from the start and sends no signal about it, so the tray must read the
  // property after registering.
  FakeWatcher next(true);
  ASSERT_TRUE(spin_until([&] { return !next.items.empty(); })) << "the item registers with a new watcher";
  ASSERT_TRUE(spin_until([&] { return tray.host_present(); }));
  // In order: the late host, its leaving, its return, the loss of the watcher, and the new
  // watcher's host. Each change is reported once.
  EXPECT_EQ(hosts_, (std::vector<bool>{true, false, true, false, true}));
}

}  // namespace
}  // namespace reduri
