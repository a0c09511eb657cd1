/*
 * Opens the history file twice, once for writing and once for queries, and passes changed settings
 * on to the writer. Either connection may be absent: without the writer, apply() and flush() do
 * nothing, and without the reader each query answers with the reason kept from start-up.
 */
#include "app/history.h"

#include <fmt/format.h>

#include "app/app_state.h"
#include "history/history_file.h"

namespace reduri {

HistoryLimits limits_of(const HistorySettings& settings) {
  // The size is widened before the shift, which turns MiB into bytes: 2 gives 2,097,152.
  return HistoryLimits{.max_age = std::chrono::hours(24 * settings.max_age_days),
                       .max_bytes = static_cast<std::uint64_t>(settings.max_size_mib) << 20};
}

History::History(std::filesystem::path path, const HistorySettings& settings) : path_(std::move(path)) {
  auto file = open_history_file(path_);
  if (!file) {
    unavailable_ = fmt::format("the history is not available: {}", file.error());
    warning_ = unavailable_;
    return;
  }
  warning_ = std::move(file->warning);
  writer_ = std::make_shared<HistoryWriter>(std::move(file->db), limits_of(settings));
  writer_->set_keep(settings.keep);
  auto reader = open_history_reader(path_);
  if (reader) {
    reader_ = std::move(*reader);
  } else {
    // The writer stays, so new lines can still be handed to it while queries fail.
    unavailable_ = fmt::format("the history is not available: {}", reader.error());
  }
}

void History::apply(const HistorySettings& settings) {
  if (!writer_) return;
  writer_->set_keep(settings.keep);
  writer_->set_limits(limits_of(settings));
}

void History::flush() {
  if (writer_) (void)writer_->flush_for(std::chrono::seconds(5));
}

Result<Json> History::read(const std::function<Result<Json>(Db&)>& query) {
  // Held for the whole query, so a query must not call read() again.
  std::lock_guard lock(reader_mutex_);
  if (!reader_) return fail(unavailable_.value_or("the history is not available"));
  return query(*reader_);
}

void keep_history(AppState& state, std::filesystem::path path) {
  state.history = std::make_unique<History>(std::move(path), state.settings.values().history);
  if (state.history->writer()) state.supervisor.set_line_sink(state.history->writer());
}

}  // namespace reduri
