#pragma once
// What the user's login shell knows and a desktop-started application does not: the user's PATH,
// three API keys and where the agent program is installed. Asked once per ShellEnv, merged with
// our own environment and the usual install folders, and kept.
//
// ShellEnv computes on first use, on the first caller's thread, waiting for the shell at most
// `wait`; concurrent first callers wait for that computation, later callers read without locking.
// A shell that has not answered by then is killed with its whole group, and so is whatever the
// shell started and left holding its output. ShellEnv::process() is the application's one instance.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reduri {

// Key → value as the login shell printed them.
using Capture = std::map<std::string, std::string, std::less<>>;

struct Resolved {
  std::string path;  // ':'-joined, first appearance wins, never empty
  std::unordered_map<std::string, std::string> env;  // API keys and AGENT_BIN, never empty values
};

// The login shell: $SHELL when set and UTF-8 (even empty), else the password database's, else
// /bin/sh. A bare name (zsh) is looked up on our PATH like any command.
std::string default_login_shell();
std::string own_executable_dir();

struct ShellEnvOptions {
  std::string shell = default_login_shell();
  std::chrono::milliseconds wait{5000};
  std::string exe_dir = own_executable_dir();  // where a bundled agent program is looked for
};

class ShellEnv {
 public:
  explicit ShellEnv(ShellEnvOptions options = {});
  static const std::shared_ptr<ShellEnv>& process();

  std::string resolved_path();
  std::optional<std::string> resolved_env(std::string_view name);
  // Looked up afresh on every call: beside the executable first, then the shell's answer.
  std::optional<std::string> resolved_agent_bin();

 private:
  const Resolved& resolved();

  ShellEnvOptions options_;
  std::once_flag once_;
  Resolved resolved_;
};

// Reads the framed output of the capture script; none when no capture key is in it.
std::optional<Capture> parse_capture(std::string_view output);

// Runs the shell with the capture script in a process group of its own and waits at most `wait`
// for its answer; none when it did not answer in time or could not be started.
std::optional<Capture> login_shell_capture(const std::string& shell, std::chrono::milliseconds wait);

// Our own environment variable, when set; bytes as they are.
using EnvLookup = std::optional<std::string> (*)(const char* name);
std::optional<std::string> own_env(const char* name);

// The shell's answer merged with our own environment and the usual install folders.
Resolved merge_resolved(const std::optional<Capture>& captured, EnvLookup own);

// Appends the trimmed, non-empty parts of the ':'-separated `text` that `dirs` lacks.
void add_dirs(std::string_view text, std::vector<std::string>& dirs);

// Free forms over ShellEnv::process(), for the readiness checks.
std::string resolved_path();
std::optional<std::string> resolved_env(std::string_view name);
std::optional<std::string> resolved_agent_bin();

}  // namespace reduri
