#include "history/history_writer.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "history/job_markers.h"

namespace reduri {

namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The marker lines of a batch, kept when the rest of it cannot be.
LineBatch marker_lines(const LineBatch& lines) {
  LineBatch markers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (marker_of(lines[i]) != Marker::none) markers.add(lines[i]);
  }
  return markers;
}

// Most output is ASCII, which is valid UTF-8 without the full check: eight bytes at a time.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

void report(const std::string& message) { std::fprintf(stderr, "history: %s\n", message.c_str()); }

// Pages the full-text index writes in one share of merging (merge_index).
constexpr std::int64_t kMergePages = 256;

// How long the writer waits for another connection's write lock in one try, and between tries.
constexpr std::chrono::milliseconds kLockWait{250};
constexpr std::chrono::milliseconds kLockRetry{1000};

// Text the full-text index takes in one step (index_step): a few milliseconds of work, so that a
// batch, a flush or a clear that comes meanwhile waits no longer than that.
constexpr std::size_t kIndexBytes = 256u << 10;

}  // namespace

HistoryWriter::HistoryWriter(Db db, HistoryLimits limits, HistoryWriterOptions options)
    : db_(std::move(db)), options_(options), memory_(2 * options.queue_bytes), limits_(limits) {
  if (auto ready = prepare_statements(); !ready) report(ready.error());
  if (auto closed = close_open_jobs(std::nullopt); !closed) report(closed.error());
  // Ids go on after the last block and after the last one indexed, so that a block written from
  // now on is never taken for one the index holds.
  auto last = db_.prepare(
      "SELECT coalesce((SELECT id + lines FROM blocks ORDER BY id DESC LIMIT 1), 1),"
      " (SELECT upto FROM indexed), coalesce((SELECT max(id) FROM blocks), 0)");
  if (last && last->step().value_or(false)) {
    next_line_ = std::max(last->integer(0), last->integer(1) + 1);
    indexed_upto_ = last->integer(1);
    last_block_ = last->integer(2);
  }
  // How much the index lacks is not known without reading it: enough to begin at once.
  unindexed_bytes_ = last_block_ > indexed_upto_ ? kIndexBytes : 0;
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

HistoryWriter::~HistoryWriter() {
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

Result<void> HistoryWriter::prepare_statements() {
  (void)db_.exec("PRAGMA cache_size=-16384");
  (void)db_.exec(fmt::format("PRAGMA busy_timeout={}", kLockWait.count()).c_str());
  auto prepare = [&](Statement& into, std::string_view sql) -> Result<void> {
    auto statement = db_.prepare(sql);
    if (!statement) return fail(statement.error());
    into = std::move(*statement);
    return {};
  };
  return prepare(sql_.insert_block, "INSERT INTO blocks(id, run, lines, at, text) VALUES(?, ?, ?, ?, ?)")
      .and_then([&] {
        return prepare(sql_.unindexed, "SELECT id, text FROM blocks WHERE id > ? ORDER BY id");
      })
      .and_then([&] { return prepare(sql_.index_block, "INSERT INTO blocks_text(rowid, text) VALUES(?, ?)"); })
      .and_then([&] { return prepare(sql_.set_indexed, "UPDATE indexed SET upto = ?"); })
      .and_then([&] {
        return prepare(sql_.insert_job,
                       "INSERT INTO jobs(runtime, run, name, claimed_at, first_line) VALUES(?, ?, ?, ?, ?)");
      })
      .and_then([&] {
        return prepare(sql_.end_job, "UPDATE jobs SET ended_at = ?, result = ?, last_line = ? WHERE id = ?");
      })
      .and_then([&] {
        return prepare(sql_.insert_run, "INSERT INTO runs(runtime, started_at, last_at) VALUES(?, ?, ?)");
      })
      .and_then([&] { return prepare(sql_.touch_run, "UPDATE runs SET last_at = ?, last_line = ? WHERE id = ?"); })
      .and_then([&] {
        return prepare(sql_.insert_gap, "INSERT INTO gaps(run, job, at, lines) VALUES(?, ?, ?, ?)");
      });
}

void HistoryWriter::take(const std::string& id, std::uint64_t token, std::int64_t read_at_ms,
                         const LineBatch& lines) {
  std::lock_guard lock(mutex_);
  if (!keep_ || lines.empty()) return;
  const bool was_empty = queue_.empty();
  const std::size_t bytes = QueueMemory::size_of(lines);
  std::optional<QueuedLines> copied;
  if (queued_bytes_ + bytes <= options_.queue_bytes) copied = memory_.copy(lines);
  if (copied) {
    queue_batch(id, token, read_at_ms, *copied, bytes);
  } else {
    // Behind: markers go on (up to twice the bound), so the jobs keep their shape.
    LineBatch markers = marker_lines(lines);
    const std::size_t marker_bytes = QueueMemory::size_of(markers);
    if (!markers.empty() && queued_bytes_ + marker_bytes <= 2 * options_.queue_bytes) copied = memory_.copy(markers);
    queue_gap(id, token, read_at_ms, lines.size() - (copied ? markers.size() : 0));
    if (copied) queue_batch(id, token, read_at_ms, *copied, marker_bytes);
  }
  // The writer waits for a first batch, then gathers until the queue is a quarter full: a batch
  // in between need not wake it.
  if (was_empty || gathered_enough()) wake_.notify_one();
}

// Under the mutex.
void HistoryWriter::queue_batch(const std::string& id, std::uint64_t token, std::int64_t at, QueuedLines lines,
                                std::size_t bytes) {
  auto mask = masks_.find(token);
  queue_.push_back(Batch{.id = id,
                         .token = token,
                         .at = at,
                         .lines = lines,
                         .mask = mask == masks_.end() ? nullptr : mask->second});
  queued_bytes_ += bytes;
}

// Under the mutex.
bool HistoryWriter::gathered_enough() const { return hurry_ || queued_bytes_ >= options_.queue_bytes / 4; }

// Under the mutex. A gap right after a gap of the same run grows it.
void HistoryWriter::queue_gap(const std::string& id, std::uint64_t token, std::int64_t at, std::uint64_t lines) {
  if (lines == 0) return;
  dropped_ += lines;
  if (!queue_.empty()) {
    if (auto* last = std::get_if<Gap>(&queue_.back()); last && last->id == id && last->token == token) {
      last->lines += lines;
      last->at = at;
      return;
    }
  }
  queue_.push_back(Gap{.id = id, .token = token, .at = at, .lines = lines});
}

// Queued whether lines are kept or not: a job opened while they were is still closed.
void HistoryWriter::run_ended(const std::string& id, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  masks_.erase(token);  // its batches, all queued by now, carry the mask with them
  const bool was_empty = queue_.empty();
  queue_.push_back(RunEnd{.id = id, .token = token});
  if (was_empty) wake_.notify_one();
}

void HistoryWriter::set_keep(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
}

void HistoryWriter::set_limits(HistoryLimits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

void HistoryWriter::run_started(const std::string&, std::uint64_t token, const std::vector<std::string>& secrets) {
  auto mask = std::make_shared<const SecretMask>(secrets);
  std::lock_guard lock(mutex_);
  masks_.insert_or_assign(token, std::move(mask));
}

Result<HistoryWriter::Cleared> HistoryWriter::clear(std::optional<std::string> id) {
  auto done = std::make_shared<std::promise<Result<Cleared>>>();
  auto answer = done->get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Clear{.id = std::move(id), .done = done});
    hurry_ = true;
  }
  wake_.notify_one();
  return answer.get();
}

void HistoryWriter::flush() {
  std::unique_lock lock(mutex_);
  hurry_ = true;
  wake_.notify_one();
  idle_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

bool HistoryWriter::flush_for(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  hurry_ = true;
  wake_.notify_one();
  return idle_.wait_for(lock, bound, [&] { return queue_.empty() && !writing_; });
}

void HistoryWriter::wait_indexed() {
  std::unique_lock lock(mutex_);
  hurry_ = true;
  index_all_ = true;
  wake_.notify_one();
  idle_.wait(lock, [&] { return queue_.empty() && !writing_ && !index_all_; });
}

std::uint64_t HistoryWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// Waits for a batch, then gathers for at most commit_every (cut short when enough is queued). Idle
// time, before the first batch and while gathering, goes to the full-text index, a step at a time.
bool HistoryWriter::take_work(std::stop_token stop, Work& work) {
  std::unique_lock lock(mutex_);
  writing_ = false;
  idle_.notify_all();
  std::optional<std::chrono::steady_clock::time_point> due;
  bool index_failed = false;  // the index waits for the next batch to try again
  while (true) {
    if (stop.stop_requested()) {
      if (queue_.empty()) return false;
      break;
    }
    if (!queue_.empty()) {
      if (!due) due = std::chrono::steady_clock::now() + options_.commit_every;
      if (gathered_enough() || std::chrono::steady_clock::now() >= *due) break;
    }
    const bool indexing = !index_failed && index_due();
    if (!indexing && index_all_) {
      index_all_ = false;
      idle_.notify_all();
    }
    if (indexing) {
      // What the index adds counts toward the size limit as the blocks do.
      HistoryLimits limits = limits_;
      lock.unlock();
      index_failed = !index_step();
      retention_step(limits, 0);
      lock.lock();
    } else if (due) {
      wake_.wait_until(lock, stop, *due, [&] { return gathered_enough(); });
    } else {
      wake_.wait(lock, stop, [&] { return !queue_.empty() || index_all_; });
    }
  }
  hurry_ = false;
  work.items.swap(queue_);
  memory_.trade();
  work.limits = limits_;
  queued_bytes_ = 0;
  writing_ = true;
  return true;
}

void HistoryWriter::loop(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "history");  // findable in /proc and in a debugger
  Work work;
  while (take_work(stop, work)) {
    write(stop, work);
    work.items.clear();
    memory_.release_taken();
    retention_step(work.limits, 0);
  }
}

void HistoryWriter::write(std::stop_token stop, Work& work) {
  std::size_t at = 0;
  while (at < work.items.size()) {
    if (auto* clear = std::get_if<Clear>(&work.items[at])) {
      clear->done->set_value(run_clear(clear->id));
      ++at;
      continue;
    }
    if (auto begun = db_.exec("BEGIN IMMEDIATE"); !begun) {
      const bool busy = is_busy(db_.error_code());
      if (busy && !stop.stop_requested()) {
        wait_for_lock(stop);
        continue;
      }
      report(busy ? "the history file is still locked; the lines not yet written are not kept" : begun.error());
      at = skip_unwritten(work.items, at);
      continue;
    }
    locked_ = false;
    const std::size_t from = at;
    Known before{.live = live_, .next_line = next_line_, .last_block = last_block_};
    std::size_t lines = 0;
    auto written = write_batches(work.items, at, lines).and_then([&] { return touch_runs(); }).and_then([&] {
      return db_.exec("COMMIT");
    });
    if (!written) {
      report(written.error());
      (void)db_.exec("ROLLBACK");
      live_ = std::move(before.live);
      next_line_ = before.next_line;
      last_block_ = before.last_block;
      // The batches' lines are lost; the gaps in their place, the runs' ends and the rest go on.
      const std::size_t lost = lose_batches(work.items, from, at);
      count_lost(lost);
      if (lost > 0) at = from;
    }
    retention_step(work.limits, lines);
  }
}

// The file is locked by another connection: says so once, then waits a while (less when the
// writer is to end) for it to be free.
void HistoryWriter::wait_for_lock(std::stop_token stop) {
  if (!locked_) {
    report("the history file is locked by another program; its lines are written once it is free");
    locked_ = true;
  }
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, stop, kLockRetry, [] { return false; });
}

// Counts the lines of the items from `at` up to the next clear as lost; returns where that is.
std::size_t HistoryWriter::skip_unwritten(const std::deque<Item>& items, std::size_t at) {
  std::size_t lost = 0;
  for (; at < items.size() && !std::holds_alternative<Clear>(items[at]); ++at) {
    if (const auto* batch = std::get_if<Batch>(&items[at])) lost += batch->lines.size();
  }
  count_lost(lost);
  return at;
}

// Puts a gap of the same run in the place of each batch from `from` to `to`; returns their lines.
std::size_t HistoryWriter::lose_batches(std::deque<Item>& items, std::size_t from, std::size_t to) {
  std::size_t lost = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (const auto* batch = std::get_if<Batch>(&items[i])) {
      lost += batch->lines.size();
      items[i] = Gap{.id = batch->id, .token = batch->token, .at = batch->at, .lines = batch->lines.size()};
    }
  }
  return lost;
}

// A failure of a step between the batches: a locked file is reported once, by the batches' write.
void HistoryWriter::failed(const std::string& error) {
  if (!is_busy(db_.error_code())) report(error);
}

Result<void> HistoryWriter::write_batches(std::deque<Item>& items, std::size_t& at, std::size_t& lines) {
  static const SecretMask no_secrets;
  for (; at < items.size() && !std::holds_alternative<Clear>(items[at]) && lines < options_.transaction_lines; ++at) {
    Result<void> written;
    if (const auto* gap = std::get_if<Gap>(&items[at])) {
      written = write_gap(*gap);
    } else if (const auto* end = std::get_if<RunEnd>(&items[at])) {
      written = end_run(*end);
    } else {
      const Batch& batch = std::get<Batch>(items[at]);
      written = write_batch(batch, batch.mask ? *batch.mask : no_secrets);
      lines += batch.lines.size();
    }
    if (!written) {
      ++at;
      return written;
    }
  }
  return {};
}

// The batch becomes one block: its lines masked, made valid UTF-8 and joined by line feeds (a
// line holds none, and repairing the joined text repairs each line alone). Only a batch that may
// hold a marker is gone through line by line for its jobs.
Result<void> HistoryWriter::write_batch(const Batch& batch, const SecretMask& mask) {
  auto found = live_run(batch.id, batch.token, batch.at);
  if (!found) return fail(found.error());
  Live& live = **found;
  const std::int64_t first = next_line_;
  const std::size_t count = batch.lines.size();
  std::string& text = block_text_;
  text.clear();
  text.reserve(batch.lines.text().size() + count);
  std::string scratch;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    text += mask.apply(batch.lines[i], scratch);
  }
  if (!is_ascii(text) && !is_valid_utf8(text)) text = to_valid_utf8(text);
  // A marker never spans two lines: none in the batch's text means none in a line.
  if (marker_of(batch.lines.text()) != Marker::none) {
    if (auto sliced = slice_jobs(live, batch, mask, first); !sliced) return sliced;
  }
  auto stored = sql_.insert_block.bind(1, first).bind(2, live.run).bind(3, static_cast<std::int64_t>(count))
                    .bind(4, batch.at).bind(5, text).run();
  if (!stored) return stored;
  next_line_ = first + static_cast<std::int64_t>(count);
  last_block_ = first;
  unindexed_bytes_ += text.size() + 1;
  live.last_at = batch.at;
  live.last_line = next_line_ - 1;
  live.touched = true;
  return {};
}

// Opens and ends the run's jobs at the batch's marker lines, its lines numbered from `first`.
Result<void> HistoryWriter::slice_jobs(Live& live, const Batch& batch, const SecretMask& mask, std::int64_t first) {
  std::string scratch;
  for (std::size_t i = 0; i < batch.lines.size(); ++i) {
    std::string_view raw = batch.lines[i];
    Marker marker = marker_of(raw);
    if (marker == Marker::none) continue;
    const std::int64_t line = first + static_cast<std::int64_t>(i);
    if (marker == Marker::claimed) {
      if (live.job) {
        // Claimed again before the end of the last job: that one is over, however it ended.
        auto ended = sql_.end_job.bind(1, i > 0 ? batch.at : live.last_at).bind(2, "interrupted")
                         .bind(3, i > 0 ? line - 1 : live.last_line).bind(4, *live.job).run();
        if (!ended) return ended;
      }
      std::string_view stored = mask.apply(raw, scratch);
      std::string name = job_name(is_valid_utf8(stored) ? std::string(stored) : to_valid_utf8(stored));
      auto opened = sql_.insert_job.bind(1, live.id).bind(2, live.run).bind(3, name).bind(4, batch.at)
                        .bind(5, line).run();
      if (!opened) return opened;
      live.job = db_.last_insert_rowid();
    } else if (live.job) {
      auto ended =
          sql_.end_job.bind(1, batch.at).bind(2, result_text(marker)).bind(3, line).bind(4, *live.job).run();
      if (!ended) return ended;
      live.job.reset();
    }
  }
  return {};
}

Result<HistoryWriter::Live*> HistoryWriter::live_run(const std::string& id, std::uint64_t token, std::int64_t at) {
  auto found = live_.find(id);
  if (found != live_.end() && found->second.token == token) return &found->second;
  // A new run of the runtime: whatever job the last one left open ended with it.
  if (auto closed = close_open_jobs(id); !closed) return fail(closed.error());
  auto started = sql_.insert_run.bind(1, id).bind(2, at).bind(3, at).run();
  if (!started) return fail(started.error());
  Live& live = live_[id];
  live = Live{.id = id, .token = token, .run = db_.last_insert_rowid(), .job = std::nullopt, .last_at = at,
              .last_line = 0, .touched = false};
  return &live;
}

Result<void> HistoryWriter::close_open_jobs(std::optional<std::string_view> id) {
  auto close = db_.prepare(
      "UPDATE jobs SET result = 'interrupted',"
      " ended_at = (SELECT last_at FROM runs WHERE runs.id = jobs.run),"
      " last_line = (SELECT last_line FROM runs WHERE runs.id = jobs.run)"
      " WHERE result IS NULL AND (?1 IS NULL OR runtime = ?1)");
  if (!close) return fail(close.error());
  if (id) {
    close->bind(1, *id);
  } else {
    close->bind(1, std::nullopt);
  }
  return close->run();
}

Result<void> HistoryWriter::touch_runs() {
  for (auto& [id, live] : live_) {
    if (!live.touched) continue;
    if (auto touched = sql_.touch_run.bind(1, live.last_at).bind(2, live.last_line).bind(3, live.run).run();
        !touched) {
      return touched;
    }
    live.touched = false;
  }
  return {};
}

Result<void> HistoryWriter::end_run(const RunEnd& end) {
  auto found = live_.find(end.id);
  if (found == live_.end() || found->second.token != end.token || !found->second.job) return {};
  Live& live = found->second;
  auto ended = sql_.end_job.bind(1, live.last_at).bind(2, "interrupted").bind(3, live.last_line)
                   .bind(4, *live.job).run();
  if (ended) live.job.reset();
  return ended;
}

Result<void> HistoryWriter::write_gap(const Gap& gap) {
  auto live = live_run(gap.id, gap.token, gap.at);
  if (!live) return fail(live.error());
  return sql_.insert_gap.bind(1, (*live)->run).bind(2, (*live)->job).bind(3, gap.at)
      .bind(4, static_cast<std::int64_t>(gap.lines)).run();
}

void HistoryWriter::count_lost(std::size_t lines) {
  std::lock_guard lock(mutex_);
  dropped_ += lines;
}

Result<HistoryWriter::Cleared> HistoryWriter::run_clear(const std::optional<std::string>& id) {
  Result<void> cleared;
  if (!id) {
    cleared = db_.exec(
        "BEGIN IMMEDIATE; INSERT INTO blocks_text(blocks_text) VALUES('delete-all'); DELETE FROM blocks;"
        " DELETE FROM jobs; DELETE FROM gaps; DELETE FROM runs; UPDATE indexed SET upto = 0; COMMIT;");
    if (cleared) {
      live_.clear();
      indexed_upto_ = last_block_ = 0;
      unindexed_bytes_ = 0;
    }
  } else {
    cleared = db_.exec("BEGIN IMMEDIATE").and_then([&]() -> Result<void> {
      auto runs = "(SELECT id FROM runs WHERE runtime = ?1)";
      for (auto sql : {fmt::format("INSERT INTO blocks_text(blocks_text, rowid, text) SELECT 'delete', id, text "
                                   "FROM blocks WHERE run IN {} AND id <= (SELECT upto FROM indexed)", runs),
                       fmt::format("DELETE FROM blocks WHERE run IN {}", runs),
                       fmt::format("DELETE FROM gaps WHERE run IN {}", runs),
                       std::string("DELETE FROM jobs WHERE runtime = ?1")}) {
        auto statement = db_.prepare(sql);
        if (!statement) return fail(statement.error());
        if (auto done = statement->bind(1, *id).run(); !done) return done;
      }
      return db_.exec("COMMIT");
    });
    if (auto live = live_.find(*id); cleared && live != live_.end()) live->second.job.reset();
  }
  if (!cleared) {
    (void)db_.exec("ROLLBACK");
    return fail(fmt::format("could not clear the history: {}", cleared.error()));
  }
  if (id) return Cleared{};
  // Committed: whatever happens to the VACUUM, the history is gone.
  if (auto smaller = db_.exec("VACUUM"); !smaller) return Cleared{.not_smaller = smaller.error()};
  return Cleared{};
}

// Indexes the oldest blocks not yet in the full-text index, about kIndexBytes of their text, in a
// transaction of its own. False when it failed: the index waits for the next batch to try again.
bool HistoryWriter::index_step() {
  std::int64_t upto = indexed_upto_;
  std::size_t bytes = 0;
  auto indexed = db_.exec("BEGIN IMMEDIATE").and_then([&]() -> Result<void> {
    sql_.unindexed.bind(1, indexed_upto_);
    while (bytes < kIndexBytes) {
      auto row = sql_.unindexed.step();
      if (!row) return fail(row.error());
      if (!*row) break;
      upto = sql_.unindexed.integer(0);
      std::string_view text = sql_.unindexed.text(1);
      bytes += text.size() + 1;
      if (auto added = sql_.index_block.bind(1, upto).bind(2, text).run(); !added) return added;
    }
    sql_.unindexed.reset();
    // Nothing left to index up to the last block written: what lay between was deleted.
    if (upto == indexed_upto_) upto = std::max(indexed_upto_, last_block_);
    return sql_.set_indexed.bind(1, upto).run().and_then([&] { return db_.exec("COMMIT"); });
  });
  if (!indexed) {
    sql_.unindexed.reset();
    failed(indexed.error());
    (void)db_.exec("ROLLBACK");
    return false;
  }
  indexed_upto_ = upto;
  unindexed_bytes_ = upto >= last_block_ ? 0 : unindexed_bytes_ - std::min(unindexed_bytes_, bytes);
  return true;
}

// Under the mutex, on the writer's thread. The index is filled in steps of kIndexBytes once it
// lacks that much: fewer, larger segments, each merged less often, where a step per commit made
// one tiny segment a commit; the blocks it lacks meanwhile (at most about a step's text) are what
// a search reads directly. wait_indexed asks for all of it.
bool HistoryWriter::index_due() const {
  return last_block_ > indexed_upto_ && (unindexed_bytes_ >= kIndexBytes || index_all_);
}

Result<std::int64_t> HistoryWriter::used_bytes() {
  auto pages = db_.prepare(
      "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM pragma_freelist_count()),"
      " (SELECT page_size FROM pragma_page_size())");
  if (!pages) return fail(pages.error());
  auto row = pages->step();
  if (!row) return fail(row.error());
  return pages->integer(0) * pages->integer(1);
}

// While behind, at least as many lines go as came in (and a chunk more), chunk by chunk, so that
// a flood cannot outgrow the limit; each chunk is a short transaction of its own.
void HistoryWriter::retention_step(const HistoryLimits& limits, std::size_t written) {
  auto now = std::chrono::steady_clock::now();
  if (!retention_behind_ && now < next_retention_) return;
  next_retention_ = now + options_.retention_every;
  std::size_t chunks = 2 + 2 * written / options_.retention_chunk;
  bool deleted = false;
  for (std::size_t i = 0; i < chunks; ++i) {
    auto more = retention_chunk(limits);
    if (!more) {
      failed(more.error());
      (void)db_.exec("ROLLBACK");
    }
    retention_behind_ = more && *more;
    deleted = deleted || retention_behind_;
    if (!retention_behind_) break;
  }
  if (deleted) merge_index();
}

// The full-text index keeps deleted blocks, and the entries that delete them, until the segments
// that hold them are merged, which its own merging does only now and then for the oldest, largest
// ones. After a round that deleted blocks, a bounded share of merging across every segment (about
// kMergePages pages written, its own short transaction) purges them steadily instead, so that
// the freed space is reused rather than the file grown.
void HistoryWriter::merge_index() {
  auto merged = db_.prepare("INSERT INTO blocks_text(blocks_text, rank) VALUES('merge', ?)");
  if (merged) merged->bind(1, -kMergePages);
  auto done = merged ? merged->run() : Result<void>(fail(merged.error()));
  if (!done) failed(done.error());
}

// Deletes up to one chunk of the oldest lines, in whole blocks, when they are older than the age
// limit or the file uses more than 75 % of its size limit (then down to 65 %, chunk by chunk,
// between batches). Freed pages are reused by the lines that follow; the headroom takes what the
// index holds until it is merged and what a batch adds before the next round, so the file stops
// growing near the limit.
Result<bool> HistoryWriter::retention_chunk(const HistoryLimits& limits) {
  auto oldest = db_.prepare("SELECT id, at FROM blocks ORDER BY id LIMIT 1");
  if (!oldest) return fail(oldest.error());
  auto row = oldest->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  const std::int64_t first = oldest->integer(0);
  const std::int64_t cutoff = now_ms() - limits.max_age.count();
  const bool too_old = oldest->integer(1) < cutoff;
  auto used = used_bytes();
  if (!used) return fail(used.error());
  const double max = static_cast<double>(limits.max_bytes);
  const bool too_big = static_cast<double>(*used) > max * (retention_behind_ ? 0.65 : 0.75);
  if (!too_old && !too_big) return false;
  // The first block kept: the first one from a chunk of lines on, or, by age alone, the first
  // young one.
  auto kept = db_.prepare(
      "SELECT coalesce((SELECT id FROM blocks WHERE id > ?1 AND (id >= ?2 OR at >= ?3) ORDER BY id LIMIT 1), ?4)");
  if (!kept) return fail(kept.error());
  kept->bind(1, first).bind(2, first + static_cast<std::int64_t>(options_.retention_chunk))
      .bind(3, too_big ? std::numeric_limits<std::int64_t>::max() : cutoff).bind(4, next_line_);
  if (auto found = kept->step(); !found) return fail(found.error());
  const std::int64_t upto = kept->integer(0);
  auto deleted = db_.exec("BEGIN IMMEDIATE").and_then([&]() -> Result<void> {
    for (const char* sql : {"INSERT INTO blocks_text(blocks_text, rowid, text) SELECT 'delete', id, text FROM blocks "
                            "WHERE id < ?1 AND id <= (SELECT upto FROM indexed)",
                            "DELETE FROM blocks WHERE id < ?1",
                            "DELETE FROM jobs WHERE result IS NOT NULL AND coalesce(last_line, first_line) < ?1",
                            "DELETE FROM gaps WHERE at < coalesce((SELECT at FROM blocks ORDER BY id LIMIT 1), ?2)"}) {
      auto statement = db_.prepare(sql);
      if (!statement) return fail(statement.error());
      statement->bind(1, upto).bind(2, now_ms());
      if (auto done = statement->run(); !done) return done;
    }
    return db_.exec("COMMIT");
  });
  if (!deleted) return fail(deleted.error());
  return true;
}

}  // namespace reduri
