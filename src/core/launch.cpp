/*
 * Turns a profile and its secrets into what the agent is started with: an environment map and the
 * argument list of `run`. Empty texts and false flags are left out of both, so the agent meets an
 * absent variable or option instead of an empty one. The secrets go into the environment and not
 * into the arguments.
 */
#include <string>

#include "core/api_keys.h"
#include "core/runtime.h"

namespace reduri {

namespace {

void put_if_set(EnvMap& env, const char* name, const std::string& value) {
  if (!value.empty()) env.emplace(name, value);
}

void put_flag(std::vector<std::string>& args, bool on, const char* flag) {
  if (on) args.emplace_back(flag);
}

// Option and value become two elements, so a value with spaces stays in one piece.
void put_option(std::vector<std::string>& args, const char* option, const std::string& value) {
  if (value.empty()) return;
  args.emplace_back(option);
  args.push_back(value);
}

}  // namespace

EnvMap Runtime::build_env(const Secrets& secrets) const {
  EnvMap env;
  put_if_set(env, "TARVEL_BASE_URL", base_url);
  put_if_set(env, "TARVEL_RUNTIME_ID", runtime_id);
  put_if_set(env, kCredentialVariable, secrets.credential);
  put_if_set(env, "TARVEL_ENGINE", engine);
  put_if_set(env, "CLAUDE_CLI_BINARY", claude_binary);
  put_if_set(env, "CODEX_CLI_BINARY", codex_binary);
  put_if_set(env, "GROK_CLI_BINARY", grok_binary);
  put_if_set(env, "GROK_EXEC_WRITE_ARGS", grok_exec_write_args);
  put_if_set(env, "TARVEL_CLAUDE_PERMISSION_MODE", claude_permission_mode);
  put_if_set(env, "RUNNER_WORKDIR_ROOT", workdir_root);
  // The three numbers are written whatever their value, zero included; the default poll interval
  // gives "15".
  env.emplace("RUNNER_PULL_POLL_INTERVAL_SECONDS", std::to_string(poll_interval));
  env.emplace("RUNNER_PULL_POLL_MAX_INTERVAL_SECONDS", std::to_string(poll_max_interval));
  env.emplace("RUNNER_JOB_TTL_SECONDS", std::to_string(job_ttl));
  put_if_set(env, "RUNNER_GITHUB_API_BASE", github_api_base);
  put_if_set(env, "RUNNER_ALLOWED_CALLBACK_HOSTS", allowed_callback_hosts);
  put_if_set(env, "ANTHROPIC_API_KEY", secrets.anthropic_api_key);
  put_if_set(env, "OPENAI_API_KEY", secrets.openai_api_key);
  put_if_set(env, "XAI_API_KEY", secrets.xai_api_key);
  return env;
}

std::vector<std::string> Runtime::build_run_args() const {
  // Engine "codex" with use_cwd on and delivery "pr" gives: run --engine codex --use-cwd
  // --delivery pr.
  std::vector<std::string> args{"run"};
  put_option(args, "--engine", engine);
  put_flag(args, use_cwd, "--use-cwd");
  put_flag(args, inplace, "--inplace");
  put_flag(args, allow_dirty, "--allow-dirty");
  put_option(args, "--delivery", delivery);
  return args;
}

}  // namespace reduri
