// The tray's menu against runtimes of the test's own, on a desktop of the test's own (a display and
// a session bus): it reads the runtimes when told they changed, once for a burst, and never on a
// clock.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "desktop/tray.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;

struct CountingRuntimes final : TrayRuntimes {
  std::vector<TrayRuntime> runtimes;
  int reads = 0;
  std::vector<TrayRuntime> list() override {
    ++reads;
    return runtimes;
  }
  void start(const std::string&) override {}
  void stop(const std::string&) override {}
  void restart(const std::string&) override {}
};

void spin_for(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
}

TEST(TrayTest, ReadsTheRuntimesWhenToldTheyChangedOnceForABurstAndNeverOnAClock) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  CountingRuntimes runtimes;
  runtimes.runtimes = {{.id = "a", .name = "Alpha", .state = "stopped"}};
  Tray tray(Tray::Actions{.show = [] {}, .about = [] {}, .quit = [] {}, .show_logs = [](const std::string&) {}}, runtimes);
  EXPECT_EQ(runtimes.reads, 1) << "read once when made";

  spin_for(2500ms);
  EXPECT_EQ(runtimes.reads, 1) << "nothing changed, nothing read";

  runtimes.runtimes[0].state = "running";
  for (int i = 0; i < 3; ++i) tray.changed();
  EXPECT_EQ(runtimes.reads, 1) << "read once the loop is idle";
  spin_for(200ms);
  EXPECT_EQ(runtimes.reads, 2);

  tray.changed();
  spin_for(200ms);
  EXPECT_EQ(runtimes.reads, 3);
}

}  // namespace
}  // namespace reduri
