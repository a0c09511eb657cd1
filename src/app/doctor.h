#pragma once
// The readiness checks ("doctor"): what is still missing before a runtime can work — the
// credential, the engine's program and sign-in, the service's reachability, the workspace folder,
// the shared login file and a recent enough agent program; and how its processes are contained.
//
// run_checks only reads (files, the environment, the network) and runs `tarvel-agent --version`;
// it writes nothing, so any number of calls, for the same runtime too, may run at once on any
// threads. It blocks for seconds and waits for the login-shell environment on its first use, so
// it never runs on the user-interface thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/check.h"
#include "app/secret_commands.h"
#include "app/shared_login.h"
#include "core/runtime.h"
#include "supervisor/shell_env.h"

namespace reduri {

struct DoctorOptions {
  std::shared_ptr<ShellEnv> shell_env = ShellEnv::process();
  // The agent program that starts run: "tarvel-agent" is looked for beside the executable, in
  // the login shell's answer, then on PATH; any other name (TARVEL_AGENT_BIN) as it is given.
  std::string agent_program = "tarvel-agent";
  std::optional<std::string> home = home_folder();  // where `.tarvel/agent.toml` is looked for
  std::chrono::milliseconds connect_limit{4000};
  // An agent that never exits cannot hold the checks for ever.
  std::chrono::milliseconds version_limit{10000};
  // How the runtime's processes are contained, in a sentence; empty: not shown.
  std::string containment{};
};

// Every problem is a failed check; never fails. `stored` says which secrets the runtime has.
std::vector<Check> run_checks(const Runtime& profile, const SecretStatus& stored, const DoctorOptions& options = {});

// A secret the run would be given (from the keyring, the login shell or this process's own
// environment, as a launch takes it) that is too short to be masked in the kept history
// (kMinMaskedSecret): a failed check naming it. None when every such value is long enough.
std::optional<Check> short_secret_check(const Secrets& stored, ShellEnv& shell_env);

// The program a launch would run for `name` on `search_path`: the launch's own search
// (find_program), so a file that cannot be executed is not found.
std::optional<std::string> which(std::string_view name, std::string_view search_path);

}  // namespace reduri
