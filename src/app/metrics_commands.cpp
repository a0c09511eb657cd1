/*
 * Answers with job counts and process usage for the runtimes. Job counts come from the supervisor,
 * while the last hour's bars are taken from the kept history where it has entries for a runtime,
 * and from the supervisor's counts where it does not. Usage is sampled from the run leaders the
 * supervisor reports, with one sampler that lives as long as the registered command.
 */
#include "app/metrics_commands.h"

#include <map>
#include <memory>
#include <set>

#include "app/task_command.h"
#include "history/history_queries.h"
#include "supervisor/usage_sampler.h"

namespace reduri {

namespace {

std::int64_t epoch_ms(WallClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The history's jobs that ended in the last hour, by runtime, in the slots of job_counts.h.
using KeptSlots = std::map<std::string, std::map<std::int64_t, JobSlot>>;

KeptSlots kept_slots(AppState& state, WallClock::time_point now) {
  KeptSlots kept;
  if (!state.history) return kept;
  // The +1 makes the range include the current slot: with 12 slots and now in slot 100, the first
  // is 89, and 89 to 100 are read. Multiplying by slot_ms below turns that slot index into a time.
  std::int64_t first = job_slot_of(now) - static_cast<std::int64_t>(kJobSlots) + 1;
  std::int64_t slot_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kJobSlot).count();
  (void)state.history->read([&](Db& db) -> Result<Json> {
    auto slots = ended_slots(db, first * slot_ms, slot_ms);
    // The error ends here, since the result of the read is discarded: `kept` stays empty and the
    // bars fall back to the supervisor's counts.
    if (!slots) return fail(slots.error());
    for (const auto& slot : *slots) {
      kept[slot.id][slot.slot] = JobSlot{.index = slot.slot, .finished = slot.finished, .failed = slot.failed};
    }
    // The slots leave through `kept`; this value only satisfies the callback's return type.
    return Json(nullptr);
  });
  return kept;
}

Json jobs_json(const std::string& id, const JobCounts& counts, WallClock::time_point now, const KeptSlots& kept) {
  Json hour = Json::array();
  auto history = kept.find(id);
  for (auto slot : last_hour(counts, now)) {
    // The history holds the jobs of earlier application runs too; the counts only this run's.
    if (history != kept.end()) {
      auto from_history = history->second.find(slot.index);
      // Once the history knows the runtime, a slot it lacks becomes zero instead of keeping this
      // run's count, so one chart never mixes the two sources.
      slot = from_history != history->second.end() ? from_history->second : JobSlot{.index = slot.index};
    }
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
  // One time serves both sources, so their slot indexes cover the same hour even if a slot
  // boundary passes meanwhile.
  auto now = WallClock::now();
  KeptSlots kept = kept_slots(state, now);
  Json answer = Json::array();
  std::set<std::string> counted;
  for (const auto& [id, counts] : state.supervisor.all_jobs()) {
    answer.push_back(jobs_json(id, counts, now, kept));
    counted.insert(id);
  }
  // Runtimes not started in this run still show the last hour the history kept.
  for (const auto& [id, slots] : kept) {
    // Empty counts give zero totals and a null last_marker_at; only the bars carry numbers.
    if (!counted.contains(id)) answer.push_back(jobs_json(id, JobCounts{}, now, kept));
  }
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
  dispatcher.add_async("runtime_jobs", as_task(executor, "jobs", [&state](const nlohmann::json&) {
                         return runtime_jobs(state);
                       }));
  // The handler captures this pointer by value, which keeps the sampler alive after this function
  // returns.
  auto sampler = std::make_shared<UsageSampler>();
  dispatcher.add_async("runtime_usage", as_task(executor, "usage", [&state, sampler](const nlohmann::json&) {
                         return runtime_usage(state, *sampler);
                       }));
}

}  // namespace reduri
