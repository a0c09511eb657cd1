/*
 * Makes the readiness rows for one runtime. run_checks puts them together: some are always
 * present, others only when they apply to the profile or have something to tell. Programs and keys
 * are looked up through the login shell's environment in ShellEnv, and run_checks learns about
 * stored secrets only as flags. short_secret_check stands apart from that list, since it has to
 * measure the secrets themselves.
 */
#include "app/doctor.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/agent_version.h"
#include "app/reachability.h"
#include "core/api_keys.h"
#include "core/text.h"
#include "history/secret_mask.h"
#include "os/path_search.h"

namespace reduri {

namespace {

namespace fs = std::filesystem;

// `binary` points to a member of Runtime, not to a string: applied to a profile, it reads that
// profile's own setting for the engine's program.
struct Engine {
  std::string_view display_name;
  const std::string Runtime::*binary;
  std::string_view default_program;
};

// Whatever is neither grok nor codex, an empty engine included, is treated as Claude.
Engine engine_of(const Runtime& profile) {
  if (profile.engine == "grok") return {"Grok", &Runtime::grok_binary, "grok"};
  if (profile.engine == "codex") return {"Codex", &Runtime::codex_binary, "codex"};
  return {"Claude", &Runtime::claude_binary, "claude"};
}

Check credential_check(const SecretStatus& stored) {
  return {"Credential stored", stored.credential,
          stored.credential ? "in the OS keychain" : "missing — paste a connect code to store it"};
}

Check engine_program_check(const Runtime& profile, ShellEnv& shell_env) {
  Engine engine = engine_of(profile);
  std::string_view configured = trim(profile.*engine.binary);
  // A setting of blanks counts as unset: for codex, "  " is trimmed to nothing and "codex" is
  // searched for. The name is copied because `configured` is only a view into the profile.
  std::string name(configured.empty() ? engine.default_program : configured);
  std::string label = fmt::format("{} CLI found", engine.display_name);
  if (auto found = which(name, shell_env.resolved_path())) return {label, true, *found};
  return {label, false,
          fmt::format("`{}` not on PATH (GUI apps see a minimal PATH — install it or set an explicit binary "
                      "path in settings)",
                      name)};
}

// A key stored for the runtime, or else one in the login shell's environment.
bool has_key(bool stored, ShellEnv& shell_env, std::string_view variable) {
  // A stored key settles the question, and the shell's environment is then not asked.
  return stored || shell_env.resolved_env(variable).has_value();
}

// The Grok row is the one that can fail, because Grok needs a key. Codex and Claude can use a
// login session instead, so their rows pass either way and the detail tells which of the two was
// found.
Check sign_in_check(const Runtime& profile, const SecretStatus& stored, ShellEnv& shell_env) {
  if (profile.engine == "codex") {
    bool key = has_key(stored.openai_api_key, shell_env, "OPENAI_API_KEY");
    return {"Codex sign-in", true,
            key ? "OPENAI_API_KEY detected" : "uses your `codex login` session on this machine (or set OPENAI_API_KEY)"};
  }
  if (profile.engine == "grok") {
    bool key = has_key(stored.xai_api_key, shell_env, "XAI_API_KEY");
    return {"xAI API key set", key,
            key ? "available — Grok is bring-your-own-key"
                : "Grok needs your xAI key — add it in Advanced settings → BYOK, or export XAI_API_KEY in your shell"};
  }
  bool key = has_key(stored.anthropic_api_key, shell_env, "ANTHROPIC_API_KEY");
  return {"Claude sign-in", true,
          key ? "ANTHROPIC_API_KEY detected" : "uses your `claude` login on this machine (run `claude` → `/login`)"};
}

// Tests from the general to the specific and reports the first thing that is wrong: no folder set,
// no such directory, no .git in it.
Check workspace_check(const Runtime& profile) {
  auto failed = [](std::string detail) { return Check{"Workspace folder", false, std::move(detail)}; };
  std::string_view path = trim(profile.workdir_root);
  if (path.empty()) {
    return failed("“Use current working dir” is on but no workspace folder is set — choose your git repo "
                  "under Workspace & delivery");
  }
  std::error_code error;
  // With an error_code the filesystem calls do not throw: a path that cannot be examined gives
  // false and ends as a failed row, not as an exception that would lose the other checks.
  if (!fs::is_directory(path, error)) return failed(fmt::format("{} does not exist", path));
  // Existence is enough, so a linked worktree, where .git is a file and not a folder, passes too.
  if (!fs::exists(fs::path(path) / ".git", error)) return failed(fmt::format("{} is not a git checkout (no .git)", path));
  return {"Workspace folder", true, fmt::format("{} — git repo (runs with --use-cwd)", path)};
}

std::string version_detail(const std::optional<AgentVersion>& version) {
  if (!version) return "could not read `tarvel-agent --version` (an older build?)";
  auto [major, minor, patch] = *version;
  // A version equal to the minimum is recent enough; agent_check uses the same comparison, so the
  // text and the row's outcome agree.
  if (*version >= kMinAgentVersion) return fmt::format("tarvel-agent {}.{}.{}", major, minor, patch);
  auto [min_major, min_minor, min_patch] = kMinAgentVersion;
  return fmt::format("tarvel-agent {}.{}.{} is too old for the Testing phase (test runs) — upgrade to ≥ {}.{}.{} "
                     "(`pipx upgrade tarvel-agent`).",
                     major, minor, patch, min_major, min_minor, min_patch);
}

// None when the agent program is found but cannot be started.
std::optional<Check> agent_check(const DoctorOptions& options) {
  constexpr std::string_view kLabel = "Reduri (tarvel-agent)";
  ShellEnv& shell_env = *options.shell_env;
  std::string search_path = shell_env.resolved_path();
  // The launch's own choice and search: what is found here is what Start can run.
  std::string name = options.agent_program;
  // Only the default name is exchanged for the program the shell resolves; another configured
  // program is taken as it is. When the shell resolves none, the plain name goes on to the search
  // below.
  if (name == "tarvel-agent") name = shell_env.resolved_agent_bin().value_or(name);
  std::optional<std::string> program = which(name, search_path);
  if (!program) {
    return Check{std::string(kLabel), false, "tarvel-agent not found on PATH — install it (`pipx install tarvel-agent`)"};
  }
  auto output = agent_version_output(*program, search_path, options.version_limit);
  // Without output there is no row at all, which differs from output whose version cannot be
  // parsed: that still gives a row.
  if (!output) return std::nullopt;
  auto version = parse_agent_version(*output);
  // An unreadable version passes, with a detail that says so. The row fails only for a version
  // that was read and is below the minimum.
  return Check{std::string(kLabel), !version || *version >= kMinAgentVersion, version_detail(version)};
}

}  // namespace

// Takes for each variable the first value found, from the keyring, then the login shell, then this
// process's environment, and measures that one. A short value in a later place goes unreported
// when an earlier place has a long one. No row means that none of the values found was too short.
std::optional<Check> short_secret_check(const Secrets& stored, ShellEnv& shell_env) {
  // The pairs point into `stored`, so walking the table copies no secret until a value is
  // measured.
  const std::pair<const char*, const std::string*> keyring[] = {{kCredentialVariable, &stored.credential},
                                                                {"ANTHROPIC_API_KEY", &stored.anthropic_api_key},
                                                                {"OPENAI_API_KEY", &stored.openai_api_key},
                                                                {"XAI_API_KEY", &stored.xai_api_key}};
  std::vector<std::string> short_ones;
  for (const auto& [name, kept] : keyring) {
    std::optional<std::string> value;
    if (!kept->empty()) value = *kept;
    // The credential skips the login shell: it is looked for in the keyring and in this process's
    // environment.
    if (!value && std::string_view(name) != kCredentialVariable) value = shell_env.resolved_env(name);
    if (!value) {
      if (const char* own = std::getenv(name); own != nullptr) value = own;
    }
    // An empty value is no secret and is not reported. Only the variable's name is collected, so
    // the row's text never holds the value.
    if (value && !value->empty() && value->size() < kMinMaskedSecret) short_ones.emplace_back(name);
  }
  if (short_ones.empty()) return std::nullopt;
  return Check{"Secrets kept out of the history", false,
               fmt::format("{} {} shorter than {} characters: too short to be kept out of the history",
                           fmt::join(short_ones, ", "), short_ones.size() == 1 ? "is" : "are", kMinMaskedSecret)};
}

// Reduces the search to found or not found; the reason for a failed search is dropped, so callers
// word their own.
std::optional<std::string> which(std::string_view name, std::string_view search_path) {
  auto found = find_program(name, search_path);
  if (!found) return std::nullopt;
  return *found;
}

std::vector<Check> run_checks(const Runtime& profile, const SecretStatus& stored, const DoctorOptions& options) {
  // options.shell_env is dereferenced without a test, here and in agent_check, so the caller must
  // set it.
  ShellEnv& shell_env = *options.shell_env;
  // A braced list is evaluated from left to right, so these four checks run one after another in
  // the order of their rows, and a slow one delays those behind it.
  std::vector<Check> checks{credential_check(stored), engine_program_check(profile, shell_env),
                            reachability_check(profile.base_url, options.connect_limit),
                            sign_in_check(profile, stored, shell_env)};
  // The workspace matters only to a runtime that works in its current folder; for others a missing
  // folder is no failure and gets no row.
  if (profile.use_cwd) checks.push_back(workspace_check(profile));
  if (auto shared = shared_login_check(profile, options.home)) checks.push_back(*shared);
  if (auto agent = agent_check(options)) checks.push_back(*agent);
  // Informational: a tracked run works, but what leaves it unmarked may outlive a stop.
  if (!options.containment.empty()) checks.push_back(Check{"Process containment", true, options.containment});
  return checks;
}

}  // namespace reduri
