#include "app/metrics_commands.h"

#include <memory>

#include "app/task_command.h"
#include "supervisor/usage_sampler.h"

namespace reduri {

namespace {

std::int64_t epoch_ms(WallClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Json jobs_json(const std::string& id, const JobCounts& counts, WallClock::time_point now) {
  Json hour = Json::array();
  for (const auto& slot : last_hour(counts, now)) {
    hour.push_back(Json{{"finished", slot.finished}, {"failed", slot.failed}});
  }
  return Json{{"id", id},
              {"claimed", counts.claimed},
              {"finished", counts.finished},
              {"failed", counts.failed},
              {"cancelled", counts.cancelled},
              {"last_marker_at", counts.last_marker_at ? Json(epoch_ms(*counts.last_marker_at)) : Json(nullptr)},
              {"last_hour", std::move(hour)}};
}

Result<Json> runtime_jobs(AppState& state) {
  auto now = WallClock::now();
  Json answer = Json::array();
  for (const auto& [id, counts] : state.supervisor.all_jobs()) answer.push_back(jobs_json(id, counts, now));
  return answer;
}

Result<Json> runtime_usage(AppState& state, UsageSampler& sampler) {
  Json answer = Json::array();
  for (const auto& usage : sampler.sample(state.supervisor.run_leaders(), UsageSampler::Clock::now())) {
    answer.push_back(Json{{"id", usage.id},
                          {"cpu_percent", usage.cpu_percent ? Json(*usage.cpu_percent) : Json(nullptr)},
                          {"rss_bytes", usage.rss_bytes},
                          {"processes", usage.processes}});
  }
  return answer;
}

}  // namespace

void add_metrics_commands(Dispatcher& dispatcher, AppState& state, Executor& executor) {
  dispatcher.add("runtime_jobs", [&state](const nlohmann::json&) { return runtime_jobs(state); });
  auto sampler = std::make_shared<UsageSampler>();
  dispatcher.add_async("runtime_usage", as_task(executor, "usage", [&state, sampler](const nlohmann::json&) {
                         return runtime_usage(state, *sampler);
                       }));
}

}  // namespace reduri
