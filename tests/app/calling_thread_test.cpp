// No command that waits on the keyring, on processes or on a large copy holds the thread that
// dispatches it (the window's): a runtime_status dispatched right after such a command answers
// first. Ordering, not timing: the slow command's answer waits until runtime_status has answered,
// so a command that still answered on the calling thread would answer first and fail the check.

#include <condition_variable>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/processes.h"
#include "support/profiles.h"
#include "support/stalled_secret_store.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The order in which the answers of a slow command and of runtime_status arrived.
struct AnswerOrder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> answers;
  std::optional<Result<Json>> slow_answer;

  void add(std::string name) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(name));
    changed.notify_all();
  }
  bool has(const std::string& name) const { return std::ranges::find(answers, name) != answers.end(); }
};

class CallingThreadTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::StalledSecretStore keyring;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Commands> commands;

  void SetUp() override {
    state = std::make_unique<AppState>(
        test::store_with(dir.path() / "runtimes.json", {"a", "b"}), test::fast_timings(), test::quiet_shell_env());
    commands = std::make_unique<Commands>(*state, keyring);
  }
  void TearDown() override {
    keyring.release();
    commands.reset();  // every task answered before the state goes
    state.reset();
  }

  // Dispatches `command`, then runtime_status, then lets the keyring answer; returns the order of
  // the two answers and the slow command's answer.
  std::shared_ptr<AnswerOrder> status_during(const std::string& command, const nlohmann::json& args) {
    auto order = std::make_shared<AnswerOrder>();
    commands->dispatcher().dispatch(command, args, [order, command](Result<Json> result) {
      std::unique_lock lock(order->mutex);
      // On the calling thread runtime_status cannot come: give up waiting after 5 s.
      order->changed.wait_for(lock, 5s, [&] { return order->has("runtime_status"); });
      order->slow_answer = std::move(result);
      order->answers.push_back(command);
      order->changed.notify_all();
    });
    commands->dispatcher().dispatch("runtime_status", nlohmann::json::object(),
                        [order](Result<Json> result) {
                          EXPECT_TRUE(result && result->is_array());
                          order->add("runtime_status");
                        });
    keyring.release();
    std::unique_lock lock(order->mutex);
    EXPECT_TRUE(order->changed.wait_for(lock, 20s, [&] { return order->answers.size() == 2; }))
        << command << " did not answer";
    return order;
  }

  void expect_status_first(const std::string& command, const std::shared_ptr<AnswerOrder>& order) {
    EXPECT_EQ(order->answers, (std::vector<std::string>{"runtime_status", command}));
  }
};

TEST_F(CallingThreadTest, KeyringCommandsDoNotHoldTheCallingThread) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error_part;
  };
  const nlohmann::json rt = test::profile_form("c");
  for (const auto& c : std::vector<Case>{
           {"secret_status", {{"id", "a"}}, ""},
           {"save_runtime", {{"rt", rt}, {"credential", "tok"}}, "storing secrets in the keychain failed"},
       }) {
    SCOPED_TRACE(c.command);
    keyring.stall_again();
    auto order = status_during(c.command, c.args);
    expect_status_first(c.command, order);
    ASSERT_TRUE(order->slow_answer);
    if (c.error_part.empty()) {
      ASSERT_TRUE(*order->slow_answer) << order->slow_answer->error();
      EXPECT_EQ((**order->slow_answer)["keyring_error"], "credential: the keyring did not answer");
    } else {
      ASSERT_FALSE(*order->slow_answer);
      EXPECT_NE(order->slow_answer->error().find(c.error_part), std::string::npos) << order->slow_answer->error();
    }
  }
}

TEST_F(CallingThreadTest, RemovingAnAgentThatIgnoresSigtermDoesNotHoldTheCallingThread) {
  auto started = state->supervisor.start("a", test::demo_recipe({{"DEMO_IGNORE_TERM", "1"}}), "Runner a");
  ASSERT_TRUE(started) << started.error();
  auto pid = state->supervisor.all_status().at(0).pid.value();
  // Once the agent ignores SIGTERM, the remove waits out the whole grace time.
  ASSERT_TRUE(eventually([&] { return test::log_has(state->supervisor, "a", "demo agent: ready"); }))
      << ::testing::PrintToString(state->supervisor.logs("a"));

  auto order = status_during("remove_runtime", {{"id", "a"}});
  expect_status_first("remove_runtime", order);
  ASSERT_TRUE(order->slow_answer);
  EXPECT_EQ(*order->slow_answer, Json(nullptr));
  EXPECT_FALSE(test::process_exists(pid)) << "the agent outlived its remove";
  EXPECT_TRUE(state->supervisor.all_status().empty());
  EXPECT_EQ(keyring.calls(), 1) << "a keyring that failed one delete is asked no more";
}

TEST_F(CallingThreadTest, CopyingALogOfLongLinesDoesNotHoldTheCallingThread) {
  // 500 lines of 65,000 bytes, then the agent idles.
  const auto agent = dir.path() / "long-lines-agent";
  test::write_script(agent,
                     "line=$(head -c 65000 /dev/zero | tr '\\0' x)\n"
                     "i=0\n"
                     "while [ $i -lt 500 ]; do echo \"$line\"; i=$((i + 1)); done\n"
                     "exec sleep 600");
  ASSERT_TRUE(state->supervisor.start("b", Recipe{.program = agent.string(), .args = {}, .cwd = std::nullopt, .env = {}},
                                      "Runner b"));
  ASSERT_TRUE(eventually([&] { return state->supervisor.logs("b").size() == 500; }, 20s));

  auto order = status_during("runtime_logs", {{"id", "b"}});
  expect_status_first("runtime_logs", order);
  ASSERT_TRUE(order->slow_answer && *order->slow_answer);
  const Json& lines = **order->slow_answer;
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.back().get<std::string>(), std::string(65000, 'x'));
}

}  // namespace
}  // namespace reduri
