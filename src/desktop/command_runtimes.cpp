#include "desktop/command_runtimes.h"

#include <memory>
#include <optional>

#include <fmt/format.h>

namespace reduri {

namespace {

// The answer of a command that answers before dispatch returns; none when it did not (or failed),
// and a late answer then goes to the shared slot, never to a gone local.
std::optional<Json> answer_now(const Dispatcher& dispatcher, const char* command) {
  auto answer = std::make_shared<std::optional<Result<Json>>>();
  dispatcher.dispatch(command, Json::object(), [answer](Result<Json> result) { *answer = std::move(result); });
  if (!*answer || !**answer) return std::nullopt;
  return std::move(***answer);
}

bool is_active(std::string_view state) { return state == "running" || state.starts_with("restarting"); }

}  // namespace

std::vector<TrayRuntime> CommandRuntimes::list() {
  auto profiles = answer_now(dispatcher_, "list_runtimes");
  auto statuses = answer_now(dispatcher_, "runtime_status");
  std::map<std::string, std::string> states;
  if (statuses) {
    for (const auto& status : *statuses) states[status.at("id").get<std::string>()] = status.at("state").get<std::string>();
  }
  std::vector<TrayRuntime> runtimes;
  names_.clear();
  if (!profiles) return runtimes;
  for (const auto& profile : *profiles) {
    auto id = profile.at("id").get<std::string>();
    auto name = profile.at("name").get<std::string>();
    auto state = states.find(id);
    names_[id] = name;
    runtimes.push_back({.id = id, .name = name, .state = state != states.end() ? state->second : "stopped"});
  }
  return runtimes;
}

void CommandRuntimes::start(const std::string& id) { dispatcher_.dispatch("start_runtime", Json{{"id", id}}, report_failure("start", id)); }

void CommandRuntimes::stop(const std::string& id) { dispatcher_.dispatch("stop_runtime", Json{{"id", id}}, report_failure("stop", id)); }

void CommandRuntimes::start_all() {
  for (const auto& runtime : list()) {
    if (!is_active(runtime.state)) start(runtime.id);
  }
}

void CommandRuntimes::stop_all() {
  for (const auto& runtime : list()) {
    if (runtime.state != "stopped") stop(runtime.id);
  }
}

// Stop, then start once the stop has ended every process; each holds the runtime's lock for its
// whole work, as when the two are asked for one after the other.
void CommandRuntimes::restart(const std::string& id) {
  auto start = report_failure("restart", id);
  dispatcher_.dispatch("stop_runtime", Json{{"id", id}},
                       [this, id, start = std::move(start)](Result<Json> stopped) {
                         if (!stopped) return start(std::move(stopped));
                         dispatcher_.dispatch("start_runtime", Json{{"id", id}}, start);
                       });
}

// A reply that any thread may call; the notifier takes it from there.
Reply CommandRuntimes::report_failure(const char* what, const std::string& id) {
  auto name = names_.find(id);
  std::string shown = name != names_.end() ? name->second : id;
  return [this, what, shown](Result<Json> result) {
    if (!result) notifier_.notify("Vornako Reduri", fmt::format("Could not {} \u201c{}\u201d: {}", what, shown, result.error()));
  };
}

}  // namespace reduri
