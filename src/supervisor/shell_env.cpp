/*
 * Merges what a login shell printed with our own environment and a fixed set of install folders
 * into one PATH and a small map of variables. The path of the data is: the shell's output goes
 * through parse_capture into a Capture, merge_resolved combines that with own_env, and ShellEnv
 * keeps the result. The lookups all go through ShellEnv::resolved(), which triggers the
 * computation on first use and then returns the same object. The free functions at the end do the
 * same on the shared instance.
 */
#include "supervisor/shell_env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/api_keys.h"
#include "core/text.h"

namespace reduri {

namespace {

// The filter for everything the shell prints: variables outside this set never reach the Capture.
bool is_capture_key(std::string_view key) {
  return key == "PATH" || key == "AGENT_BIN" ||
         std::ranges::any_of(kApiKeyVariables, [key](const char* name) { return key == name; });
}
constexpr std::string_view kFixedDirs = "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin";



// A value that is not UTF-8 counts as unset, while an empty one is returned as set; callers that
// mind empty values check for that themselves.
std::optional<std::string> utf8_env(EnvLookup own, const char* name) {
  auto value = own(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// getpwuid_r returns 0 with `found` null when the user has no entry, so both are checked. The
// entry's strings point into `buffer`, which is why the shell is returned as a string of its own.
std::optional<std::string> password_db_shell() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_shell || !*found->pw_shell) {
    return std::nullopt;
  }
  return found->pw_shell;
}

std::string join_dirs(const std::vector<std::string>& dirs) {
  return fmt::format("{}", fmt::join(dirs, ":"));
}

// Without HOME only the four system folders are offered. With HOME=/home/u the list goes on with
// /home/u/.local/bin, /home/u/bin and so on.
std::string fixed_dirs(EnvLookup own) {
  auto home = own("HOME");
  if (!home) return std::string(kFixedDirs);
  std::string h = to_valid_utf8(*home);
  return fmt::format("{}:{}/.local/bin:{}/bin:{}/.npm-global/bin:{}/.volta/bin", kFixedDirs, h, h,
                     h, h);
}

std::optional<std::string> non_empty(const std::optional<Capture>& captured, std::string_view key) {
  if (!captured) return std::nullopt;
  auto found = captured->find(key);
  if (found == captured->end() || found->second.empty()) return std::nullopt;
  return found->second;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string default_login_shell() {
  if (auto shell = utf8_env(own_env, "SHELL")) return *shell;
  return password_db_shell().value_or("/bin/sh");
}

std::string own_executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

std::optional<std::string> own_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return value;
}

// Pieces are separated by the byte 1, so a value may hold newlines, and only the first '=' splits,
// so it may hold '=' too. "hello\x01PATH=/a:/b\x01X=1" yields PATH alone: "hello" has no '=' and X
// is no capture key. When a key comes twice, the later one wins.
std::optional<Capture> parse_capture(std::string_view output) {
  std::string text = to_valid_utf8(output);
  Capture capture;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\x01');
    std::string_view piece = rest.substr(0, end);
    auto equals = piece.find('=');
    std::string_view key = piece.substr(0, equals);
    if (equals != std::string_view::npos && is_capture_key(key)) {
      capture.insert_or_assign(std::string(key), std::string(piece.substr(equals + 1)));
    }
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  if (capture.empty()) return std::nullopt;
  return capture;
}

// With `dirs` empty, "/a: :/b:/a" leaves /a and /b. The last part has no colon after it, so it is
// handled before the loop returns.
void add_dirs(std::string_view text, std::vector<std::string>& dirs) {
  while (true) {
    auto colon = text.find(':');
    std::string_view dir = trim(text.substr(0, colon));
    if (!dir.empty() && std::ranges::find(dirs, dir) == dirs.end()) {
      dirs.emplace_back(dir);
    }
    if (colon == std::string_view::npos) return;
    text.remove_prefix(colon + 1);
  }
}

// The order of the three calls is the search order: the shell's folders, then ours, then the fixed
// ones, and a folder already present keeps its earlier place. An API key comes from the shell when
// its value there is not empty, else from our environment. AGENT_BIN is taken from the shell's
// answer only.
Resolved merge_resolved(const std::optional<Capture>& captured, EnvLookup own) {
  std::vector<std::string> dirs;
  if (auto path = non_empty(captured, "PATH")) add_dirs(*path, dirs);
  if (auto path = utf8_env(own, "PATH")) add_dirs(*path, dirs);
  add_dirs(fixed_dirs(own), dirs);
  Resolved resolved{.path = join_dirs(dirs), .env = {}};
  for (const char* key : kApiKeyVariables) {
    auto value = non_empty(captured, key);
    if (!value) value = utf8_env(own, key);
    if (value && !value->empty()) resolved.env.emplace(key, *value);
  }
  if (auto agent = non_empty(captured, "AGENT_BIN")) resolved.env.emplace("AGENT_BIN", *agent);
  return resolved;
}

ShellEnv::ShellEnv(ShellEnvOptions options) : options_(std::move(options)) {}

const std::shared_ptr<ShellEnv>& ShellEnv::process() {
  static const auto instance = std::make_shared<ShellEnv>();
  return instance;
}

const Resolved& ShellEnv::resolved() {
  // If the computation throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(once_, [this] {
    resolved_ = merge_resolved(login_shell_capture(options_.shell, options_.wait), own_env);
  });
  return resolved_;
}

std::string ShellEnv::resolved_path() { return resolved().path; }

std::optional<std::string> ShellEnv::resolved_env(std::string_view name) {
  const auto& env = resolved().env;
  auto found = env.find(std::string(name));
  if (found == env.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::optional<std::string> ShellEnv::resolved_agent_bin() {
  std::string beside = options_.exe_dir + "/tarvel-agent";
  // An empty exe_dir means our own location is unknown; without that check `beside` would name a
  // file in the root folder.
  if (!options_.exe_dir.empty() && is_regular_file(beside)) return beside;
  auto agent = resolved_env("AGENT_BIN");
  if (agent && is_regular_file(*agent)) return agent;
  return std::nullopt;
}

std::string resolved_path() { return ShellEnv::process()->resolved_path(); }
std::optional<std::string> resolved_env(std::string_view name) {
  return ShellEnv::process()->resolved_env(name);
}
std::optional<std::string> resolved_agent_bin() { return ShellEnv::process()->resolved_agent_bin(); }

}  // namespace reduri
