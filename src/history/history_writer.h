#pragma once
// HistoryWriter: the one writer of the history file. The supervisor's event loop hands it batches
// of lines (take, the LineSink of its log table); its own thread masks the runtime's secrets,
// slices the lines into jobs by their markers and writes each batch as one block of lines. It
// sleeps while nothing is queued, with no timer; the first batch starts a gathering of at most
// commit_every (cut short when the queue holds a quarter of its bound, or when a clear or a flush
// waits), and what came meanwhile goes in one transaction: a line is committed within about
// commit_every of its reading. Old rows go in small transactions between the batches, by age and
// by size, at least as many as came in while the file is over its size; a round that deleted some
// is followed by a bounded share of the full-text index's merging.
//
// The full-text index is not filled as the blocks are written: once it lacks a step's worth of
// text, the thread, while it waits for a first batch or gathers, adds the oldest blocks it lacks,
// a bounded step (its own transaction) at a time, so that a batch, a flush or a clear waits at
// most one step. Searches read the blocks it lacks yet directly.
//
// Capture never waits for the disk: take() only copies the batch into a bounded queue, whose
// memory (queue_memory.h) the writer gives back once it has written it. When the queue is full,
// the batch's marker lines are still queued (so jobs stay whole) and the others are dropped and
// counted: the gap is queued in their place and written as a row of `gaps` with the run and job it
// fell in.
//
// A job is open from its claim line until its end marker. It is closed as "interrupted", at its
// run's last line, when the run ends (run_ended: a crash, a stop, the application's quit), when
// its runtime starts a new run or claims again before ending it, and, at the writer's start, every
// job an earlier application run left open (it was killed).
//
// Another connection holding the file's write lock (someone writing to it with SQLite's own tools)
// delays the history, nothing else: the writer keeps what it took, says so once on standard error,
// and tries again every second while the queue fills (and drops, as above, once full); flush_for
// gives up after its bound, and the destructor after one more try. Any other failed transaction
// (a full disk) loses its lines alone: what the writer knows of the runs and their open jobs is
// put back as it was before the transaction, and the lines become gaps of their run and job.
//
// Each run's lines are masked with the secrets it was started with (run_started), whatever the
// runtime's secrets are by the time they are written.
//
// Threads: take, set_keep, set_limits, run_started, flush and clear from any thread. Locks: the
// queue mutex alone, held to queue, to take the queue and to read the settings, never while the
// file is written. The destructor writes what is queued, then ends the thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"
#include "history/queue_memory.h"
#include "history/secret_mask.h"
#include "history/sqlite_db.h"
#include "supervisor/line_sink.h"

namespace reduri {

struct HistoryLimits {
  std::chrono::milliseconds max_age = std::chrono::hours(24 * 14);
  std::uint64_t max_bytes = 256ull << 20;
};

struct HistoryWriterOptions {
  // Lines waiting for the writer, as QueueMemory::size_of counts them; beyond it lines are dropped.
  std::size_t queue_bytes = 64u << 20;
  // The longest a queued batch waits for its transaction: a line is on disk within about a second
  // of its reading, and a trickle of output from many agents costs a commit twice a second.
  std::chrono::milliseconds commit_every{500};
  std::chrono::milliseconds retention_every{10000};
  std::size_t retention_chunk = 4000;  // lines deleted per transaction
  // Lines written per transaction at most: a flood's backlog goes in several, with old rows
  // deleted between them, so that neither the WAL nor the file grows with the backlog.
  std::size_t transaction_lines = 20000;
};

class HistoryWriter final : public LineSink {
 public:
  // Takes the opened file and starts the thread.
  HistoryWriter(Db db, HistoryLimits limits, HistoryWriterOptions options = {});
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;
  ~HistoryWriter() override;

  void take(const std::string& id, std::uint64_t token, std::int64_t read_at_ms, const LineBatch& lines) override;
  void run_started(const std::string& id, std::uint64_t token, const std::vector<std::string>& secrets) override;
  void run_ended(const std::string& id, std::uint64_t token) override;

  // Off: lines are not kept (nor counted as dropped); what is stored stays.
  void set_keep(bool keep);
  void set_limits(HistoryLimits limits);
  // What clear did, once it succeeded: the history is gone, and when all of it went, the file is
  // made smaller; VACUUM needs about the file's size free on its disk, so when it fails (often
  // why someone clears) `not_smaller` says why, and the freed pages are reused by later lines.
  struct Cleared {
    std::optional<std::string> not_smaller;
  };
  // Deletes the history of one runtime, or all of it; returns once done.
  Result<Cleared> clear(std::optional<std::string> id);
  // Returns once every line taken before the call is written (or counted as dropped).
  void flush();
  // As flush, for at most `bound`: false when lines were still waiting then (the file is locked).
  bool flush_for(std::chrono::milliseconds bound);
  // As flush, and then once the full-text index holds every block written.
  void wait_indexed();
  // Lines dropped because the writer was behind, since it started.
  std::uint64_t dropped() const;

 private:
  struct Batch {
    std::string id;
    std::uint64_t token = 0;
    std::int64_t at = 0;
    QueuedLines lines;
    std::shared_ptr<const SecretMask> mask;  // the run's, taken when the batch was queued
  };
  // Lines dropped between the batches around it, in their place in the queue.
  struct Gap {
    std::string id;
    std::uint64_t token = 0;
    std::int64_t at = 0;
    std::uint64_t lines = 0;
  };
  // The run printed its last line before it.
  struct RunEnd {
    std::string id;
    std::uint64_t token = 0;
  };
  struct Clear {
    std::optional<std::string> id;
    std::shared_ptr<std::promise<Result<Cleared>>> done;
  };
  using Item = std::variant<Batch, Gap, RunEnd, Clear>;
  // What the writer knows of a runtime's current run.
  struct Live {
    std::string id;
    std::uint64_t token = 0;
    std::int64_t run = 0;
    std::optional<std::int64_t> job;
    std::int64_t last_at = 0;
    std::int64_t last_line = 0;
    bool touched = false;  // written since runs was last told
  };
  struct Work {
    std::deque<Item> items;
    HistoryLimits limits;
  };

  // What the writer knows of the file, put back when a transaction fails.
  struct Known {
    std::unordered_map<std::string, Live> live;
    std::int64_t next_line = 0;
    std::int64_t last_block = 0;
  };

  void loop(std::stop_token stop);
  bool take_work(std::stop_token stop, Work& work);
  bool gathered_enough() const;
  void write(std::stop_token stop, Work& work);
  void wait_for_lock(std::stop_token stop);
  std::size_t skip_unwritten(const std::deque<Item>& items, std::size_t at);
  static std::size_t lose_batches(std::deque<Item>& items, std::size_t from, std::size_t to);
  void failed(const std::string& error);
  Result<void> write_batches(std::deque<Item>& items, std::size_t& at, std::size_t& lines);
  Result<void> write_batch(const Batch& batch, const SecretMask& mask);
  Result<void> write_gap(const Gap& gap);
  Result<void> end_run(const RunEnd& end);
  void queue_gap(const std::string& id, std::uint64_t token, std::int64_t at, std::uint64_t lines);
  Result<void> slice_jobs(Live& live, const Batch& batch, const SecretMask& mask, std::int64_t first);
  Result<Live*> live_run(const std::string& id, std::uint64_t token, std::int64_t at);
  Result<void> close_open_jobs(std::optional<std::string_view> id);
  Result<void> touch_runs();
  Result<Cleared> run_clear(const std::optional<std::string>& id);
  void retention_step(const HistoryLimits& limits, std::size_t written);
  Result<bool> retention_chunk(const HistoryLimits& limits);
  void merge_index();
  bool index_step();
  bool index_due() const;
  Result<std::int64_t> used_bytes();
  Result<void> prepare_statements();
  void count_lost(std::size_t lines);
  void queue_batch(const std::string& id, std::uint64_t token, std::int64_t at, QueuedLines lines, std::size_t bytes);

  Db db_;
  HistoryWriterOptions options_;
  // Owned by the writer's thread.
  std::unordered_map<std::string, Live> live_;
  std::int64_t next_line_ = 1;
  std::int64_t last_block_ = 0;  // the id of the newest block written
  std::int64_t indexed_upto_ = 0;  // the blocks up to this id are in the full-text index
  std::size_t unindexed_bytes_ = 0;  // about the text of the blocks after indexed_upto_
  std::string block_text_;  // reused for each block's text
  std::chrono::steady_clock::time_point next_retention_{};
  bool retention_behind_ = false;
  bool locked_ = false;  // the last try found the file locked by another connection
  struct Statements {
    Statement insert_block, unindexed, index_block, set_indexed, insert_job, end_job, insert_run, touch_run, insert_gap;
  } sql_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable_any wake_;  // also woken by a stop request
  std::condition_variable idle_;
  std::deque<Item> queue_;
  QueueMemory memory_;  // the queue's lines, and those of the work taken from it
  std::size_t queued_bytes_ = 0;
  bool hurry_ = false;  // a clear or a flush waits: no gathering before the next write
  std::unordered_map<std::uint64_t, std::shared_ptr<const SecretMask>> masks_;  // by run, until its end
  HistoryLimits limits_;
  bool keep_ = true;
  bool writing_ = false;
  bool index_all_ = false;  // wait_indexed waits: the index takes every block, however few
  std::uint64_t dropped_ = 0;

  std::jthread thread_;  // last: started once everything above exists
};

}  // namespace reduri
