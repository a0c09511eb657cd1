#include <cstdio>

#include <fmt/format.h>

#include "core/api_keys.h"

#include "os/helper_program.h"
#include "os/path_search.h"
#include "supervisor/shell_env.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every value is framed by \001 on both sides, so whatever the start-up files print around it
// lands in pieces of its own and is ignored.
std::string capture_script() {
  std::string format = R"(\001PATH=%s)";
  std::string values = R"( "$PATH")";
  for (const char* key : kApiKeyVariables) {
    format += fmt::format(R"(\001{}=%s)", key);
    values += fmt::format(R"( "${}")", key);
  }
  return R"sh(sa="$(pyenv which tarvel-agent 2>/dev/null || command -v tarvel-agent 2>/dev/null || true)"; )sh"
         "command printf '" + format + R"(\001AGENT_BIN=%s\001')" + values + R"( "$sa")";
}

// Where a bare shell name is looked for: our own PATH, else the usual system folders.
std::string shell_search_path() { return own_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin"); }

// The shell's output, when it finished before `deadline`.
std::optional<std::string> run_shell(const std::string& shell, Clock::time_point deadline) {
  auto program = find_program(shell, shell_search_path());
  if (!program) return std::nullopt;
  auto output = run_helper({.path = *program, .argv = {shell, "-ilc", capture_script()}, .env = std::nullopt, .cwd = "/", .keep_stderr = false},
                           deadline);
  if (!output) {
    std::fprintf(stderr, "vornako-reduri: the login shell's environment could not be read: %s\n",
                 output.error().text().c_str());
    return std::nullopt;
  }
  if (!output->finished) return std::nullopt;
  return std::move(output->out);
}

}  // namespace

std::optional<Capture> login_shell_capture(const std::string& shell, std::chrono::milliseconds wait) {
  auto output = run_shell(shell, Clock::now() + wait);
  if (!output) return std::nullopt;
  return parse_capture(*output);
}

}  // namespace reduri
