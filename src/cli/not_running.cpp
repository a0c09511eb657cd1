/*
 * Decides what a command yields when no application is running. The verb leads to an answer that
 * needs no file, to one built from the stored profiles, or to nullopt, which sends the command on
 * to the application. The order of the tests in answer_not_running matters: those ahead of
 * read_profiles work even when the store cannot be read.
 */
#include "cli/not_running.h"

#include <fmt/format.h>

#include "app/store.h"
#include "cli/terminal_text.h"
#include "core/runtime_json.h"

namespace reduri {

namespace {

constexpr char kStopped[] = "vornako-reduri: the application is not running, so every runtime is stopped\n";

Answer error(int status, const std::string& text) { return {.status = status, .out = {}, .err = "vornako-reduri: " + text + "\n"}; }

// Every RUNTIME word resolved; the first that names none is the error.
Result<Json> resolve(const Json& profiles, const std::vector<std::string>& words) {
  Json found = Json::array();
  for (const auto& word : words) {
    auto profile = find_runtime(profiles, word);
    if (!profile) return fail(profile.error());
    found.push_back(std::move(*profile));
  }
  return found;
}

// The empty arrays take the place of the live statuses, so the helpers that print a running
// application's answer serve here too. kStopped goes to `err` and leaves `out` as plain JSON under
// --json.
Answer show_stopped(const CommandLine& line, const Json& profiles) {
  if (line.verb == Verb::status && !line.runtimes.empty()) {
    auto found = find_runtime(profiles, line.runtimes.front());
    if (!found) return error(1, found.error());
    const std::string out = line.json ? status_of_runtime(Json::array(), (*found)["id"].get<std::string>()).dump() + "\n"
                                      : runtime_table(Json::array({*found}), Json::array(), false);
    return {.status = 0, .out = out, .err = kStopped};
  }
  const std::string out = line.json ? joined_runtimes(profiles, Json::array()).dump() + "\n"
                                    : runtime_table(profiles, Json::array(), false);
  return {.status = 0, .out = out, .err = kStopped};
}

}  // namespace

std::optional<Answer> answer_not_running(const CommandLine& line, const std::filesystem::path& store) {
  if (line.verb == Verb::add) return std::nullopt;
  if (line.verb == Verb::quit) return Answer{.status = 0, .out = "the application is not running\n", .err = {}};
  if (line.verb == Verb::logs || line.verb == Verb::check || line.verb == Verb::limit ||
      line.verb == Verb::confine) {
    // Comes before the store is read, so these verbs exit with 3 even for a RUNTIME that does not
    // exist.
    return error(3, "the application is not running; start it first");
  }
  auto runtimes = read_profiles(store);
  if (!runtimes) return error(1, runtimes.error());
  const Json profiles = to_json(*runtimes);
  if (line.verb == Verb::list || line.verb == Verb::status) return show_stopped(line, profiles);
  // `stop --all` carries no words, so it resolves to an empty list without error and gets the same
  // answer as a named stop.
  auto targets = resolve(profiles, line.runtimes);
  if (!targets) return error(1, targets.error());
  if (line.verb == Verb::stop) return Answer{.status = 0, .out = "nothing is running: the application is not running\n", .err = {}};
  return std::nullopt;
}

}  // namespace reduri
