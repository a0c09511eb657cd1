// Writes numbered lines into a history file as fast as it can, in batches of 50, and after each
// flush prints how many lines are committed, until it is killed.
//
//   history_writer_helper FILE

#include <chrono>
#include <cstdio>
#include <string>

#include "history/history_file.h"
#include "history/history_writer.h"

int main(int argc, char** argv) {
  using namespace reduri;
  if (argc != 2) return 2;
  auto file = open_history_file(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return 1;
  }
  HistoryWriter writer(std::move(file->db), HistoryLimits{},
                       HistoryWriterOptions{.queue_bytes = 64u << 20,
                                            .commit_every = std::chrono::milliseconds(5),
                                            .retention_every = std::chrono::milliseconds(10000),
                                            .retention_chunk = 4000, .transaction_lines = 20000});
  std::uint64_t written = 0;
  for (std::uint64_t round = 0;; ++round) {
    LineBatch batch;
    for (int i = 0; i < 50; ++i) {
      batch.add(i == 0 ? "pull: claimed job-" + std::to_string(round) : "line " + std::to_string(written + i));
    }
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    writer.take("w", 1, now.count(), batch);
    written += 50;
    if (round % 10 == 9) {
      writer.flush();
      std::printf("%llu\n", static_cast<unsigned long long>(written));
      std::fflush(stdout);
    }
  }
}
