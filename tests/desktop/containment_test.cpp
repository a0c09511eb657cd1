// Choosing where runs are contained, against a fake user service manager on the test's private
// session bus (the program runs under dbus-run-session): the scope asked for, what is done with the
// scope it starts, and the fallbacks when it refuses or is absent. Needs a writable cgroup v2
// hierarchy, in which the fake makes its scope as the real manager would.

#include <gio/gio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "os/cgroup_home.h"
#include "desktop/containment.h"

namespace reduri {
namespace {

// The argument types here must agree with the format string in answer(), which unpacks the call.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="StartTransientUnit">
      <arg type="s" name="name" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="a(sv)" name="properties" direction="in"/>
      <arg type="a(sa(sv))" name="aux" direction="in"/>
      <arg type="o" name="job" direction="out"/>
    </method>
  </interface>
</node>)xml";

// The stream is a temporary, closed at the end of the statement, so the text has reached the file
// when this returns. Failures go unreported.
void write_text(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

// The user service manager's StartTransientUnit, on a thread and connection of its own. Answering,
// it makes the scope in `parent` (a cgroup directory) and moves the listed process into it, as
// the real manager does, or refuses with an error.
class FakeServiceManager {
 public:
  FakeServiceManager(std::filesystem::path parent, bool refuse) : parent_(std::move(parent)), refuse_(refuse) {
    // The thread starts in the body, when the mutex and the condition variable it uses have been
    // constructed.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Waits until the bus name is owned; otherwise a test could ask for a scope too early and find
    // no service manager.
    ready_.wait(lock, [this] { return owned_ != 0; });
  }
  ~FakeServiceManager() {
    // The constructor returned only after a callback from the running loop, so loop_ is set by
    // now. The join then waits until serve() has given up the name and released its objects.
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // What one request asked for, kept so that a test can check it afterwards.
  struct Call {
    std::string name, mode;
    std::vector<guint32> pids;
    bool delegate = false;
  };
  // Returns a copy under the lock, since the service thread appends to the list.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::filesystem::path scope() const { return scope_; }

 private:
  // GDBus takes a plain function, so the object comes back through the user data given at
  // registration.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeServiceManager*>(self)->answer(parameters, invocation);
  }

  void answer(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const char* name = nullptr;
    const char* mode = nullptr;
    GVariantIter* properties = nullptr;
    // The `&` strings are borrowed from `parameters` and must not be freed, the null skips the
    // last argument, and the iterator is allocated here and freed after the loop.
    g_variant_get(parameters, "(&s&sa(sv)@a(sa(sv)))", &name, &mode, &properties, nullptr);
    Call call{name, mode, {}, false};
    const char* key = nullptr;
    GVariant* value = nullptr;
    // g_variant_iter_loop releases the previous value on each turn, so `value` must not be kept,
    // and leaving the loop early would leak it.
    while (g_variant_iter_loop(properties, "(&sv)", &key, &value)) {
      if (std::string(key) == "PIDs") {
        GVariantIter pids;
        g_variant_iter_init(&pids, value);
        for (guint32 pid = 0; g_variant_iter_next(&pids, "u", &pid);) call.pids.push_back(pid);
      } else if (std::string(key) == "Delegate") {
        call.delegate = g_variant_get_boolean(value);
      }
    }
    g_variant_iter_free(properties);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the refusal below, so refused requests are listed too.
      calls_.push_back(call);
    }
    // Each return function consumes the invocation, so exactly one of them may run for a call.
    if (refuse_) {
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                        "Access denied");
    }
    scope_ = parent_ / call.name;
    std::filesystem::create_directory(scope_);
    // The process is moved before the reply goes out, so a caller that has its answer is already
    // in the scope.
    for (guint32 pid : call.pids) write_text(scope_ / "cgroup.procs", std::to_string(pid));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/systemd1/job/1"));
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread's default when an object is
    // registered or a name requested. This has to come first, or they would go to the global
    // context, which this thread does not run.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own, not the shared one for the process, makes the fake a separate
    // client on the bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name can already
    // call the method.
    g_dbus_connection_register_object(bus, "/org/freedesktop/systemd1", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    guint owner = g_bus_own_name_on_connection(bus, "org.freedesktop.systemd1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_owned, nullptr, this, nullptr);
    // Blocks until the destructor quits the loop; what follows undoes the setup.
    g_main_loop_run(loop_);
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_owned(GDBusConnection*, const char*, gpointer self) {
    auto* fake = static_cast<FakeServiceManager*>(self);
    std::lock_guard lock(fake->mutex_);
    // Set under the lock that the constructor holds while testing it, so the wake-up cannot be
    // missed.
    fake->owned_ = 1;
    fake->ready_.notify_all();
  }

  std::filesystem::path parent_;
  bool refuse_;
  std::filesystem::path scope_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int owned_ = 0;
  std::vector<Call> calls_;
};

// Each test starts and ends in the cgroup the program started in, and removes what it made.
class ContainmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves parent_ empty, and TearDown takes that as nothing to clean up.
    if (!start_ || ::access(start_->c_str(), W_OK) != 0) GTEST_SKIP() << "no writable cgroup v2 hierarchy";
    parent_ = *start_ + "/reduri-scope-test." + std::to_string(::getpid());
    std::filesystem::create_directory(parent_);
  }
  void TearDown() override {
    if (parent_.empty()) return;
    // The program moves back first, because a cgroup that still holds a process cannot be removed.
    write_text(*start_ + "/cgroup.procs", std::to_string(::getpid()));
    // The iterator lists a directory before its children, so the reverse order removes the deepest
    // first. rmdir is enough, since a cgroup's control files vanish with it. Its failures are
    // ignored, and a directory that could not go yet gets another try in the next pass.
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<std::filesystem::path> dirs;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(parent_)) {
        if (entry.is_directory()) dirs.push_back(entry.path());
      }
      for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
    }
    ::rmdir(parent_.c_str());
  }

  // Read when the fixture is constructed, before a test can move the process, so it names the
  // cgroup to return to.
  std::optional<std::string> start_ = own_cgroup_dir();
  std::string parent_;
};

TEST_F(ContainmentTest, AScopeDelegatedByTheServiceManagerHoldsUsInALeafAndTheRunsBesideIt) {
  FakeServiceManager manager(parent_, false);
  auto chosen = choose_containment();
  auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, scope_unit_name());
  EXPECT_EQ(calls[0].mode, "fail");
  EXPECT_EQ(calls[0].pids, std::vector<guint32>{static_cast<guint32>(::getpid())});
  EXPECT_TRUE(calls[0].delegate);
  ASSERT_TRUE(chosen.home) << chosen.description;
  EXPECT_EQ(chosen.home->path(), manager.scope().string());
  // Under cgroup v2 a group that passes controllers to its children may not hold processes itself,
  // apart from the root. The program therefore sits in a leaf, and runs get sibling groups under
  // the scope, as the last check shows.
  EXPECT_EQ(own_cgroup_dir(), (manager.scope() / "supervisor").string()) << "we live in the scope's leaf";
  EXPECT_NE(chosen.description.find("delegated by the user service manager"), std::string::npos) << chosen.description;
  auto run = chosen.home->make_run("run-1");
  ASSERT_TRUE(run);
  EXPECT_EQ(std::filesystem::path(run->path()).parent_path(), manager.scope());
}

TEST_F(ContainmentTest, WhenTheServiceManagerRefusesOrIsAbsentACgroupOfOurOwnIsMadeAndTheReasonSaid) {
  struct Case {
    bool manager;
    const char* reason;
  };
  // The refusal's text comes from the fake's error message and must show up in the description;
  // with no manager at all, a different reason is given.
  for (auto [present, reason] : {Case{true, "the user service manager refused a scope (Access denied)"},
                                 Case{false, "no user service manager on the session bus"}}) {
    // Declared inside the loop so that the fake is destroyed and its name released before the case
    // without a manager starts.
    std::optional<FakeServiceManager> manager;
    if (present) manager.emplace(parent_, true);
    auto chosen = choose_containment();
    ASSERT_TRUE(chosen.home) << chosen.description;
    // The fallback group is made directly under the starting cgroup, not under parent_, and the
    // process itself is not moved.
    EXPECT_EQ(std::filesystem::path(chosen.home->path()).parent_path(), *start_) << "beside us, in our own cgroup";
    EXPECT_NE(chosen.description.find(reason), std::string::npos) << chosen.description;
    EXPECT_EQ(own_cgroup_dir(), *start_) << "we stay where we were";
  }
}

}  // namespace
}  // namespace reduri
