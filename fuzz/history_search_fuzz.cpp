// A search typed into the History panel or the terminal, over a small history kept through the
// writer. The answer does not depend on whether the full-text index holds the blocks (read through
// the index, or every block read directly: an index that misses a line that matches breaks it); it
// is an error only for a text without words, and then says so; every row's ranges lie inside its
// line and are sorted, without overlaps.
//
// Input: the search text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_file.h"
#include "history/history_queries.h"
#include "history/history_writer.h"
#include "history/search_terms.h"
#include "property.h"

using reduri::fuzz::require;

namespace {

const char* const kLines[] = {
    "pull: claimed job-1 from the board", "Disk FULL on /dev/sda1", "disk is not full", "Caf\u00e9 au lait",
    "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", "emoji \U0001F525 fire", "a-b-c d_e f.g", "tab\tseparated",
    "\"quoted\" OR NOT near(a b)", "\uFB01le ligature", "CamelCase snake_case kebab-case", "1 job 2 job-2",
    "job failed job-1: tests did not pass", "  leading and trailing  ", "", "ALL CAPS \u00C9T\u00C9",
};

// Two history files of the same lines: one whose index holds every block, one whose index is empty.
class Histories {
 public:
  Histories() {
    char pattern[] = "/tmp/history-search-fuzz-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    indexed_ = keep(dir_ / "indexed.sqlite3", true);
    unindexed_ = keep(dir_ / "unindexed.sqlite3", false);
  }
  ~Histories() {
    indexed_.reset();
    unindexed_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  reduri::Db& indexed() { return *indexed_; }
  reduri::Db& unindexed() { return *unindexed_; }

 private:
  static std::optional<reduri::Db> keep(const std::filesystem::path& path, bool index) {
    auto file = reduri::open_history_file(path);
    require(file.has_value(), "a history file opens");
    {
      reduri::HistoryWriter writer(std::move(file->db), {});
      for (std::size_t i = 0; i < std::size(kLines); i += 4) {
        reduri::LineBatch batch;
        for (std::size_t j = i; j < i + 4 && j < std::size(kLines); ++j) batch.add(kLines[j]);
        writer.take(i % 8 == 0 ? "a" : "b", i % 8 == 0 ? 1 : 2, static_cast<std::int64_t>(i), batch);
      }
      writer.wait_indexed();
    }
    if (!index) {
      auto db = reduri::Db::open(path, reduri::Db::Mode::read_write);
      require(db && db->exec("INSERT INTO blocks_text(blocks_text) VALUES('delete-all'); UPDATE indexed SET upto = 0"),
              "the index can be emptied");
    }
    auto reader = reduri::open_history_reader(path);
    require(reader.has_value(), "a history file reads");
    return std::move(*reader);
  }

  std::filesystem::path dir_;
  std::optional<reduri::Db> indexed_;
  std::optional<reduri::Db> unindexed_;
};

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Histories histories;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto through_index = reduri::history_search(histories.indexed(), text, std::nullopt, 50);
  auto read_directly = reduri::history_search(histories.unindexed(), text, std::nullopt, 50);
  require(through_index.has_value() == read_directly.has_value(), "both ways fail or answer alike");
  if (!through_index) {
    require(through_index.error() == "nothing to search for" && read_directly.error() == through_index.error() &&
                reduri::search_words(text).empty(),
            "only a text without words is an error");
    return 0;
  }
  require(*through_index == *read_directly, "the index finds every line that matches, and only those");
  for (const auto& row : *through_index) {
    const auto line = row["text"].get<std::string>();
    std::size_t last_end = 0;
    bool first = true;
    for (const auto& range : row["ranges"]) {
      const auto begin = range[0].get<std::size_t>(), end = range[1].get<std::size_t>();
      require(begin < end && end <= utf16_length(line), "a range lies inside its line");
      require(first || begin >= last_end, "ranges are sorted, without overlaps");
      first = false;
      last_end = end;
    }
  }
  return 0;
}
