#include "supervisor/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "supervisor/output_reader.h"
#include "core/os_error.h"
#include "supervisor/process_start.h"
#include "supervisor/unique_fd.h"

extern char** environ;

namespace reduri {

namespace {

std::atomic<std::uint64_t> launch_token_counter{0};

constexpr std::array<const char*, 3> kApiKeys = {"XAI_API_KEY", "OPENAI_API_KEY",
                                                 "ANTHROPIC_API_KEY"};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return fail(fmt::format("spawn failed: {}", os_error_text(errno)));
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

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

EnvMap child_env(const Recipe& recipe, const std::string& path, ShellEnv& shell_env) {
  EnvMap env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  for (const auto& [name, value] : recipe.env) env.insert_or_assign(name, value);
  env.insert_or_assign("PATH", path);
  for (const char* key : kApiKeys) {
    if (!recipe.inherit_api_keys || recipe.env.contains(key)) continue;
    if (auto value = shell_env.resolved_env(key)) env.insert_or_assign(key, *value);
  }
  return env;
}

std::vector<std::string> env_entries(const EnvMap& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

std::string program_of(const Recipe& recipe, ShellEnv& shell_env) {
  if (recipe.program == "tarvel-agent") {
    if (auto bundled = shell_env.resolved_agent_bin()) return *bundled;
  }
  return recipe.program;
}

Result<pid_t> start_agent(const Recipe& recipe, std::optional<std::string> cwd,
                          const Pipe& out, const Pipe& err, ShellEnv& shell_env) {
  std::string path = shell_env.resolved_path();
  std::string program = program_of(recipe, shell_env);
  auto file = find_program(program, path);
  if (!file) return fail(fmt::format("spawn failed: {}", os_error_text(file.error())));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), recipe.args.begin(), recipe.args.end());
  auto pid = start_process({.path = *file,
                            .argv = std::move(argv),
                            .env = env_entries(child_env(recipe, path, shell_env)),
                            .cwd = std::move(cwd),
                            .stdin_fd = -1,
                            .stdout_fd = out.write_end.get(),
                            .stderr_fd = err.write_end.get(),
                            .new_group = true});
  if (!pid) return fail(fmt::format("spawn failed: {}", os_error_text(pid.error())));
  return *pid;
}

void open_log(LogTable& logs, const std::string& id, std::uint64_t token) {
  std::lock_guard lock(logs.mutex);
  logs.logs[id].writer_token = token;
}

}  // namespace

Result<Child> spawn(const Recipe& recipe, const std::shared_ptr<LogTable>& logs,
                    const std::string& id, ShellEnv& shell_env) {
  auto cwd = working_dir(recipe);
  if (!cwd) return fail(cwd.error());
  auto out = make_pipe();
  auto err = out ? make_pipe() : Result<Pipe>(fail(out.error()));
  if (!err) return fail(err.error());
  auto pid = start_agent(recipe, std::move(*cwd), *out, *err, shell_env);
  if (!pid) return fail(pid.error());
  Child child(*pid, launch_token_counter.fetch_add(1));
  open_log(*logs, id, child.launch_token());
  std::thread(spawn_reader, std::move(out->read_end), logs, id, child.launch_token()).detach();
  std::thread(spawn_reader, std::move(err->read_end), logs, id, child.launch_token()).detach();
  return child;
}

}  // namespace reduri
