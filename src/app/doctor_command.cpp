#include "app/doctor_command.h"

#include <optional>
#include <string>

#include "app/args.h"

namespace reduri {

namespace {

Result<Json> runtime_doctor(AppState& state, SecretStore& secrets, const std::string& id,
                            DoctorOptions options) {
  auto profile = state.find_profile(id);
  if (!profile) return fail("runtime not found");
  options.agent_program = state.supervisor.binary_name();
  options.containment = state.containment;
  return to_json(run_checks(*profile, secret_status(secrets, id), options));
}

}  // namespace

void add_doctor_command(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Tasks& tasks,
                        DoctorOptions options) {
  dispatcher.add_async("runtime_doctor", [&state, &secrets, &tasks, options](const nlohmann::json& args, Reply reply) {
    auto id = string_arg(args, "id", "runtime_doctor");
    if (!id) return reply(fail(id.error()));
    tasks.run(
        "doctor", [&state, &secrets, options, id = *id] { return runtime_doctor(state, secrets, id, options); },
        std::move(reply));
  });
}

}  // namespace reduri
