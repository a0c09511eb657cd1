// The history fed from real capture: an agent's output read from its pipes on an event loop, through
// the log table's sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "history_fixture.h"
#include "support/eventually.h"
#include "support/supervision.h"

namespace reduri::test {
namespace {

using ::testing::ElementsAre;

class CaptureHistoryTest : public HistoryTest {};

TEST_F(CaptureHistoryTest, AMarkerSplitAcrossReadsStillOpensAndEndsTheJob) {
  auto& history = writer();
  auto sink = std::shared_ptr<LineSink>(&history, [](LineSink*) {});
  auto logs = std::make_shared<LogTable>();
  logs->sink = sink;
  auto shell_env = quiet_shell_env();
  auto run = launch(shell_recipe("printf 'pull: cla'; sleep 0.2; printf 'imed job-7\\nworking\\npull: fini';"
                                 "sleep 0.2; printf 'shed job-7\\n'; echo after"),
                    logs, *shell_env, "a");
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(eventually([&] {
    history.flush();
    return count("SELECT count(*) FROM lines") == 4;
  }));
  end_run(**run);
  auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["name"], "job-7");
  EXPECT_EQ(all[0]["result"], "finished");
  EXPECT_THAT(texts_of_job("a", "job-7"), ElementsAre("pull: claimed job-7", "working", "pull: finished job-7"));
}

TEST_F(CaptureHistoryTest, StoppingARunMidJobClosesTheJobAsInterrupted) {
  auto& history = writer();
  Supervisor supervisor{fast_timings(), quiet_shell_env()};
  supervisor.set_line_sink(std::shared_ptr<LineSink>(&history, [](LineSink*) {}));
  ASSERT_TRUE(supervisor.start("a", shell_recipe("echo 'pull: claimed job-3'; echo working; exec sleep 30"), "A"));
  ASSERT_TRUE(eventually([&] {
    history.flush();
    return count("SELECT count(*) FROM lines") == 2;
  }));
  EXPECT_EQ(jobs()[0]["result"], nullptr) << "running while its run goes on";

  supervisor.stop("a");
  history.flush();
  auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["result"], "interrupted");
  EXPECT_THAT(texts_of_job("a", "job-3"), ElementsAre("pull: claimed job-3", "working"));
}

// The history keeps no secret a run was given: the old run's last words after a start over are
// masked with its own credential, an API key from the application's own environment is masked
// like one from the keyring, and a value too short to mask stays as printed.
TEST_F(CaptureHistoryTest, EachRunsLinesAreMaskedWithTheSecretsThatRunWasGiven) {
  auto& history = writer();
  Supervisor supervisor{fast_timings(), quiet_shell_env()};
  supervisor.set_line_sink(std::shared_ptr<LineSink>(&history, [](LineSink*) {}));
  ::setenv("OPENAI_API_KEY", "sk-from-the-apps-environment", 1);
  const std::string script =
      "trap 'echo \"bye $RUNNER_AUTH_TOKEN\"; exit 0' TERM; echo \"hello $RUNNER_AUTH_TOKEN $OPENAI_API_KEY\";"
      "while :; do sleep 0.05; done";
  ASSERT_TRUE(supervisor.start("a", shell_recipe(script, {{"RUNNER_AUTH_TOKEN", "old-credential-1"}}), "A"));
  // The shell may report its sleep ended by the stop's signal ("Terminated"): not the agent's words.
  const auto said = [&](std::int64_t lines) {
    return eventually([&] {
      history.flush();
      return count("SELECT count(*) FROM lines WHERE text != 'Terminated'") == lines;
    });
  };
  ASSERT_TRUE(said(1));
  ASSERT_TRUE(supervisor.start("a", shell_recipe(script, {{"RUNNER_AUTH_TOKEN", "new-credential-2"}}), "A"));
  ASSERT_TRUE(said(3));
  ASSERT_TRUE(supervisor.start("a", shell_recipe(script, {{"RUNNER_AUTH_TOKEN", "short"}}), "A"));
  ASSERT_TRUE(said(5));
  supervisor.stop("a");
  ::unsetenv("OPENAI_API_KEY");
  history.flush();
  std::vector<std::string> texts;
  auto statement = reader().prepare("SELECT text FROM lines ORDER BY id");
  while (statement->step().value_or(false)) {
    if (std::string text(statement->text(0)); text != "Terminated") texts.push_back(std::move(text));
  }
  const std::string mask(kMask);
  EXPECT_THAT(texts, ElementsAre("hello " + mask + " " + mask, "bye " + mask, "hello " + mask + " " + mask,
                                 "bye " + mask, "hello short " + mask, "bye short"));
}

}  // namespace
}  // namespace reduri::test
