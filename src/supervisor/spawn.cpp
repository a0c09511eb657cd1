/*
 * Turns a Recipe into a running child with its output connected to the log. The checks and
 * resources that can fail early come first: working directory, pipes, then the containment place.
 * After that the environment is built, the sink is told of the run, and start_agent finds the
 * program and starts it. Only a successful start opens the log and creates the Run. One token ties
 * these steps together: it is part of the marker in the child's environment, names the log's
 * writer and identifies the run to the sink.
 */
#include "supervisor/spawn.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "core/api_keys.h"
#include "os/os_error.h"
#include "os/environment.h"
#include "os/landlock.h"
#include "os/path_search.h"
#include "os/pipe.h"
#include "os/process_start.h"
#include "supervisor/process_tracking.h"

namespace reduri {

namespace {

// Numbers launches from 0 within this process. Together with our pid it forms the run marker, so
// two launches of one process never share a marker.
std::atomic<std::uint64_t> launch_token_counter{0};

std::string spawn_failed(const SysError& error) {
  return fmt::format("spawn failed: {}", os_error_text(error.code));
}

Result<Pipe> output_pipe() {
  auto pipe = make_pipe();
  if (!pipe) return fail(spawn_failed(pipe.error()));
  return std::move(*pipe);
}

// The recipe's cwd wins over RUNNER_WORKDIR_ROOT, which is read from the recipe's variables and
// not from our own environment. With neither, the result is an empty optional and no check is
// made. The error_code overload makes a folder that cannot be examined count as not found instead
// of throwing.
Result<std::optional<std::string>> working_dir(const Recipe& recipe) {
  std::optional<std::string> dir = recipe.cwd;
  if (auto root = recipe.env.find("RUNNER_WORKDIR_ROOT"); !dir && root != recipe.env.end()) {
    dir = root->second;
  }
  std::error_code error;
  if (dir && !std::filesystem::is_directory(*dir, error)) {
    return fail(fmt::format("working directory not found: {}", *dir));
  }
  return dir;
}

// Later layers overwrite earlier ones: our environment, the recipe's variables, then PATH, API
// keys and the marker. A PATH in the recipe is therefore replaced by `path`, and no recipe can
// change the marker.
EnvMap child_env(const Recipe& recipe, const std::string& path, const std::string& marker, ShellEnv& shell_env) {
  EnvMap env = environment_snapshot();
  for (const auto& [name, value] : recipe.env) env.insert_or_assign(name, value);
  env.insert_or_assign("PATH", path);
  for (const char* key : kApiKeyVariables) {
    // A key the recipe sets itself keeps the recipe's value, even an empty one.
    if (!recipe.inherit_api_keys || recipe.env.contains(key)) continue;
    if (auto value = shell_env.resolved_env(key)) env.insert_or_assign(key, *value);
  }
  env.insert_or_assign(kRunMarker, marker);
  return env;
}

// Only the default name is replaced by the agent found by ShellEnv; when none is found, the name
// is left for the search on PATH.
std::string program_of(const Recipe& recipe, ShellEnv& shell_env) {
  if (recipe.program == "tarvel-agent") {
    if (auto bundled = shell_env.resolved_agent_bin()) return *bundled;
  }
  return recipe.program;
}

// The ruleset of a confined recipe, opened now: the child only applies it.
Result<std::optional<LandlockRuleset>> ruleset_of(const Recipe& recipe) {
  if (!recipe.confinement) return std::nullopt;
  auto ruleset = make_ruleset(recipe.confinement->writable, recipe.confinement->abi);
  if (!ruleset) return fail(fmt::format("confinement failed: {}", ruleset.error().text()));
  return std::optional<LandlockRuleset>(std::move(*ruleset));
}

// The values the run is given for its credential and API keys, from wherever they came.
std::vector<std::string> secrets_of(const EnvMap& env) {
  std::vector<std::string> secrets;
  for (const char* name : kSecretVariables) {
    if (auto found = env.find(name); found != env.end()) secrets.push_back(found->second);
  }
  return secrets;
}

Result<pid_t> start_agent(const Recipe& recipe, std::optional<std::string> cwd, const std::string& path,
                          const EnvMap& env, const Pipe& out, const Pipe& err, ShellEnv& shell_env,
                          RunContainment& place) {
  std::string program = program_of(recipe, shell_env);
  // Searched on the PATH the child is given, which can differ from ours. The child's argv[0] stays
  // the name as asked for, not the file found.
  auto file = find_program(program, path);
  if (!file) return fail(spawn_failed(file.error()));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), recipe.args.begin(), recipe.args.end());
  ProcessLaunch launch{.path = *file,
                       .argv = std::move(argv),
                       .env = environment_entries(env),
                       .cwd = std::move(cwd),
                       .stdin_fd = -1,
                       .stdout_fd = out.write_end.get(),
                       .stderr_fd = err.write_end.get(),
                       .new_group = false};
  // The place may adjust the launch, so it gets it before the start; started() then tells it the
  // pid.
  place.prepare(launch);
  auto ruleset = ruleset_of(recipe);
  if (!ruleset) return fail(ruleset.error());
  // `ruleset` owns this descriptor and has to live until start_process has returned.
  if (*ruleset) launch.landlock_ruleset_fd = (*ruleset)->fd.get();
  auto pid = start_process(launch);
  if (!pid) return fail(spawn_failed(pid.error()));
  place.started(*pid);
  return *pid;
}

void open_log(LogTable& logs, const std::string& id, std::uint64_t token) {
  std::lock_guard lock(logs.mutex);
  RuntimeLog& log = logs.logs[id];
  log.writer_token = token;
  // 0 stands for "no log", so the token is shifted by one: launch 0 gives 1. A log that already
  // exists keeps its number.
  if (log.started_by == 0) log.started_by = token + 1;
}

}  // namespace

Result<std::unique_ptr<Run>> spawn(const Recipe& recipe, const std::shared_ptr<LogTable>& logs,
                                   const std::string& id, ShellEnv& shell_env, Containment& containment) {
  auto cwd = working_dir(recipe);
  if (!cwd) return fail(cwd.error());
  auto out = output_pipe();
  // When the first pipe failed, its error is carried over, so the one check below covers both.
  auto err = out ? output_pipe() : Result<Pipe>(fail(out.error()));
  if (!err) return fail(err.error());
  std::uint64_t token = launch_token_counter.fetch_add(1);
  std::string marker = fmt::format("{}.{}", ::getpid(), token);
  auto place = containment.contain(marker, recipe.limits);
  if (!place) return fail(place.error());
  std::string path = shell_env.resolved_path();
  EnvMap env = child_env(recipe, path, marker, shell_env);
  // Before the child runs, so that its first line is masked already.
  if (logs->sink) logs->sink->run_started(id, token, secrets_of(env));
  auto pid = start_agent(recipe, std::move(*cwd), path, env, *out, *err, shell_env, **place);
  if (!pid) {
    // The sink was told of this run before the start, so it must also hear that it is over.
    log_run_ended(*logs, id, token);
    return fail(pid.error());
  }
  // Opened before anything reads the pipes, since log_push discards lines of a runtime without a
  // log.
  open_log(*logs, id, token);
  auto output = std::make_unique<RunOutput>(std::move(out->read_end), std::move(err->read_end), logs, id, token);
  return std::make_unique<Run>(Child(*pid), token, std::move(*place), std::move(output));
}

}  // namespace reduri
