/*
 * Checks how a Runtime becomes the argument list and the environment of a launch. Both are
 * compared as complete values where possible, so an extra flag or variable fails as surely as a
 * missing one. Secrets are passed in separately from the record and meet it only in the
 * environment.
 */
#include <gtest/gtest.h>

#include "core/runtime.h"

namespace reduri {
namespace {

using Args = std::vector<std::string>;

TEST(BuildRunArgs, ListsTheFlagsInOrderAsSeparateElements) {
  Runtime rt;
  rt.engine = "claude";
  EXPECT_EQ(rt.build_run_args(), (Args{"run", "--engine", "claude"}));
  rt.use_cwd = rt.inplace = rt.allow_dirty = true;
  rt.delivery = "pr";
  EXPECT_EQ(rt.build_run_args(), (Args{"run", "--engine", "claude", "--use-cwd", "--inplace",
                                       "--allow-dirty", "--delivery", "pr"}));
  // With an empty engine the flag goes too; an `--engine` left without a value would take the next
  // flag as its value.
  Runtime bare;
  bare.engine = "";
  bare.inplace = true;
  EXPECT_EQ(bare.build_run_args(), (Args{"run", "--inplace"}));
}

TEST(BuildEnv, LeavesOutEmptyTextsAndAlwaysWritesTheNumbers) {
  Runtime rt;
  rt.base_url = "https://b";
  rt.runtime_id = "rt1";
  rt.engine = "codex";
  rt.claude_permission_mode = "plan";
  // Zero is written, not treated as unset, and the other limit is the largest unsigned 64-bit
  // number, which a signed conversion would spoil. The job lifetime is not set here, so 3600 is
  // the default.
  rt.poll_interval = 0;
  rt.poll_max_interval = 18446744073709551615u;
  EXPECT_EQ(rt.build_env(Secrets{}),
            (EnvMap{{"RUNNER_JOB_TTL_SECONDS", "3600"},
                    {"RUNNER_PULL_POLL_INTERVAL_SECONDS", "0"},
                    {"RUNNER_PULL_POLL_MAX_INTERVAL_SECONDS", "18446744073709551615"},
                    {"TARVEL_BASE_URL", "https://b"},
                    {"TARVEL_CLAUDE_PERMISSION_MODE", "plan"},
                    {"TARVEL_ENGINE", "codex"},
                    {"TARVEL_RUNTIME_ID", "rt1"}}));
}

TEST(BuildEnv, CopiesEveryFieldAndSecretByteForByte) {
  Runtime rt;
  rt.id = "local";
  rt.name = "Name";
  rt.claude_binary = "/c";
  rt.codex_binary = "/x";
  rt.grok_binary = "/g";
  rt.grok_exec_write_args = "--w";
  // One space is not empty, so it is copied untrimmed.
  rt.workdir_root = " ";
  rt.github_api_base = "https://gh";
  rt.allowed_callback_hosts = "a,b";
  auto env = rt.build_env(Secrets{"tok", "an", "op", "xa"});
  // The count also covers variables not looked up by name below, such as the three numbers, so
  // adding or losing one shows here.
  ASSERT_EQ(env.size(), 15u);
  EXPECT_EQ(env.at("RUNNER_WORKDIR_ROOT"), " ");
  EXPECT_EQ(env.at("RUNNER_AUTH_TOKEN"), "tok");
  EXPECT_EQ(env.at("ANTHROPIC_API_KEY"), "an");
  EXPECT_EQ(env.at("OPENAI_API_KEY"), "op");
  EXPECT_EQ(env.at("XAI_API_KEY"), "xa");
  EXPECT_EQ(env.at("CLAUDE_CLI_BINARY"), "/c");
  EXPECT_EQ(env.at("CODEX_CLI_BINARY"), "/x");
  EXPECT_EQ(env.at("GROK_CLI_BINARY"), "/g");
  EXPECT_EQ(env.at("GROK_EXEC_WRITE_ARGS"), "--w");
  EXPECT_EQ(env.at("RUNNER_GITHUB_API_BASE"), "https://gh");
  EXPECT_EQ(env.at("RUNNER_ALLOWED_CALLBACK_HOSTS"), "a,b");
  // The secrets go only to their own variables: nothing else carries them.
  for (const auto& [name, value] : env) {
    if (name != "RUNNER_AUTH_TOKEN") {
      EXPECT_NE(value, "tok") << name;
    }
  }
}

}  // namespace
}  // namespace reduri
