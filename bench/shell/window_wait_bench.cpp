// How long the window's thread makes a runtime_status wait while slow commands are in flight.
//
// The main thread runs a GLib main loop, as the window's does; a "page" thread posts a
// runtime_status to it every 2 ms, stamped with the time of posting, and the figure is the time
// from posting to answer. Asynchronous answers come back the way the bridge brings them: turned
// into JSON text on the answering thread, then handed to the main loop.
//
// Phase "idle": nothing else in flight (the floor). Phase "loaded", at the same time:
// - remove_runtime of an agent that ignores SIGTERM (its stop waits out the 3 s grace);
// - secret_status against a keyring that does not answer (the daemon of with-keyring, stopped
//   with SIGSTOP; the call ends after the keyring's 10 s bound);
// - runtime_logs of a log of 500 lines of 64 KiB, repeated every 2 s as the logs panel does.
// The phase lasts until every one of them has answered.
//
//   tests/support/with-keyring build/default/bench/shell/window_wait_bench <demo-agent> [rounds]

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <glib.h>

#include "app/commands.h"
#include "desktop/libsecret_store.h"
#include "link/main_thread.h"
#include "secret_service_pid.h"

namespace reduri {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Waits {
  std::vector<double> ms;
  double max() const { return ms.empty() ? 0 : *std::ranges::max_element(ms); }
  double quantile(double q) const {
    if (ms.empty()) return 0;
    auto sorted = ms;
    std::ranges::sort(sorted);
    return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
  }
};

class Bench {
 public:
  Bench(const std::string& demo_agent, const std::string& folder)
      : state_(Store::load(folder + "/runtimes.json")), commands_(state_, keyring_) {
    const std::string long_lines = folder + "/long-lines-agent";
    std::ofstream(long_lines) << "#!/bin/sh\n"
                                 "line=$(head -c 65536 /dev/zero | tr '\\0' x)\n"
                                 "i=0\n"
                                 "while [ $i -lt 500 ]; do echo \"$line\"; i=$((i + 1)); done\n"
                                 "exec sleep 600\n";
    ::chmod(long_lines.c_str(), 0755);
    demo_agent_ = demo_agent;
    long_lines_ = long_lines;
  }

  ~Bench() { state_.supervisor.shutdown_all(); }

  // The agents of one round: "stubborn" ignores SIGTERM, "chatty" has written its 500 long lines.
  bool start_agents() {
    auto stubborn = state_.supervisor.start(
        "stubborn", Recipe{.program = demo_agent_, .args = {"run"}, .cwd = std::nullopt, .env = {{"DEMO_IGNORE_TERM", "1"}}},
        "stubborn");
    auto chatty = state_.supervisor.start("chatty", Recipe{.program = long_lines_, .args = {}, .cwd = std::nullopt, .env = {}},
                                          "chatty");
    if (!stubborn || !chatty) return false;
    auto deadline = Clock::now() + 30s;
    auto has = [&](const char* id, const char* line) {
      auto lines = state_.supervisor.logs(id);
      return std::ranges::find(lines, line) != lines.end();
    };
    while (Clock::now() < deadline) {
      if (has("stubborn", "demo agent: ready") && state_.supervisor.logs("chatty").size() == 500) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Runs the main loop while the page posts runtime_status; `slow` dispatches the slow commands
  // and returns how many answers to wait for. Ends after `at_least` and once those have come.
  Waits measure(Clock::duration at_least, const std::function<int()>& slow) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    waits_ = {};
    pending_ = 0;
    std::atomic<bool> posting = true;
    const auto until = Clock::now() + at_least;
    std::thread page([&] {
      while (posting) {
        auto posted = Clock::now();
        run_on_main_thread([this, posted] { status(posted); });
        std::this_thread::sleep_for(2ms);
      }
    });
    run_on_main_thread([this, &slow] { pending_ += slow(); });
    GSource* check = g_timeout_source_new(10);
    g_source_set_callback(
        check,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Bench*>(data);
          if (Clock::now() >= self->until_ && self->pending_ == 0) g_main_loop_quit(self->loop_);
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    until_ = until;
    g_source_attach(check, nullptr);
    g_main_loop_run(loop_);
    g_source_destroy(check);
    g_source_unref(check);
    posting = false;
    page.join();
    // Drain what the page posted last.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop_);
    return std::move(waits_);
  }

  // Dispatches a command whose answer, turned into text off this thread as the bridge does,
  // comes back to the main loop; `on_answer` runs there.
  void call(const std::string& command, const nlohmann::json& args, std::function<void(const Result<std::string>&)> on_answer) {
    auto started = Clock::now();
    commands_.dispatcher().dispatch(command, args, [on_answer = std::move(on_answer), command, started](Result<Json> result) {
      Result<std::string> text = result.map([](const Json& json) { return json.dump(); });
      run_on_main_thread([on_answer, text = std::move(text), command, started] {
        std::printf("    %s answered after %.0f ms%s%s\n", command.c_str(), ms(Clock::now() - started),
                    text ? "" : ": ", text ? "" : text.error().c_str());
        on_answer(text);
      });
    });
  }

  int slow_commands() {
    call("remove_runtime", {{"id", "stubborn"}}, [this](const auto&) { --pending_; });
    call("secret_status", {{"id", "stubborn"}}, [this](const auto&) { --pending_; });
    logs_until_ = Clock::now() + 4s;
    logs_round();
    return 3;
  }

 private:
  // runtime_logs of the long log, every 2 s until logs_until_, as the open logs panel does.
  void logs_round() {
    call("runtime_logs", {{"id", "chatty"}}, [this](const Result<std::string>& text) {
      if (text) std::printf("      (%zu bytes)\n", text->size());
      if (Clock::now() >= logs_until_) {
        --pending_;
        return;
      }
      g_timeout_add_once(2000, +[](gpointer self) { static_cast<Bench*>(self)->logs_round(); }, this);
    });
  }

  void status(Clock::time_point posted) {
    commands_.dispatcher().dispatch("runtime_status", nlohmann::json::object(), [this, posted](Result<Json> result) {
      if (!result) std::fprintf(stderr, "runtime_status failed: %s\n", result.error().c_str());
      waits_.ms.push_back(ms(Clock::now() - posted));
    });
  }

  std::string demo_agent_;
  std::string long_lines_;
  AppState state_;
  LibsecretStore keyring_;
  Commands commands_;
  GMainLoop* loop_ = nullptr;
  Waits waits_;
  int pending_ = 0;
  Clock::time_point until_;
  Clock::time_point logs_until_;
};

void print(const char* phase, const Waits& waits) {
  std::printf("  %-7s runtime_status: %zu answers, median %.2f ms, p99 %.2f ms, longest %.2f ms\n", phase,
              waits.ms.size(), waits.quantile(0.5), waits.quantile(0.99), waits.max());
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

}  // namespace
}  // namespace reduri

int main(int argc, char** argv) {
  using namespace reduri;
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_wait_bench <demo-agent> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto daemon = test::secret_service_pid();
  if (!daemon) {
    std::fprintf(stderr, "window_wait_bench: no Secret Service on the session bus (run under with-keyring)\n");
    return 2;
  }
  char folder_template[] = "/tmp/window-wait-bench.XXXXXX";
  const char* folder = ::mkdtemp(folder_template);
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d (load average %s)\n", round, load_average().c_str());
    Bench bench(argv[1], folder);
    if (!bench.start_agents()) {
      std::fprintf(stderr, "window_wait_bench: the agents did not come up\n");
      return 1;
    }
    print("idle", bench.measure(2s, [] { return 0; }));
    ::kill(*daemon, SIGSTOP);
    auto loaded = bench.measure(2s, [&bench] { return bench.slow_commands(); });
    ::kill(*daemon, SIGCONT);
    print("loaded", loaded);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
