// An agent's raw output through the line splitter. Every line is valid UTF-8 without a line feed and
// within the cap; the lines do not depend on how the stream was cut into reads; and a stream without
// a cut line reads back whole: its lines joined with line feeds are the repaired stream without the
// CR of each CR LF and without its final line feed.
//
// Input: a byte that chooses the cap (1 to 256 bytes), four bytes that choose the reads, then the
// stream. The splitter's code does not depend on the cap, so small caps let short inputs reach the
// cut and keep each input fast; the application's 64 KiB cap is covered by the unit tests.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "property.h"
#include "supervisor/line_splitter.h"

using reduri::fuzz::require;

namespace {

std::vector<std::string> split(std::string_view stream, std::size_t cap, std::uint32_t seed) {
  reduri::LineSplitter splitter(cap);
  reduri::LineBatch batch;
  std::minstd_rand random(seed);
  while (!stream.empty()) {
    // Mostly short reads, which split line endings and characters, sometimes longer ones.
    std::size_t size = random() % 4 == 0 ? random() % 1024 : random() % 16;
    size = std::min(std::max<std::size_t>(size, 1), stream.size());
    splitter.feed(stream.substr(0, size), batch);
    stream.remove_prefix(size);
  }
  splitter.finish(batch);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < batch.size(); ++i) lines.emplace_back(batch[i]);
  return lines;
}

std::vector<std::string> split_in_one_read(std::string_view stream, std::size_t cap) {
  reduri::LineSplitter splitter(cap);
  reduri::LineBatch batch;
  splitter.feed(stream, batch);
  splitter.finish(batch);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < batch.size(); ++i) lines.emplace_back(batch[i]);
  return lines;
}

// The stream as its lines should read when none is cut.
std::string expected_text(std::string_view stream) {
  std::string text;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') continue;
    text.push_back(stream[i]);
  }
  if (text.ends_with('\n')) text.pop_back();
  return reduri::to_valid_utf8(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t cap = 1 + std::size_t{data[0]};
  const std::uint32_t seed = data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint32_t>(data[4]) << 24;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 5, size - 5);
  auto lines = split(stream, cap, seed);
  require(lines == split_in_one_read(stream, cap), "the lines do not depend on how the stream was cut into reads");
  bool cut = false;
  std::string joined;
  for (const auto& line : lines) {
    require(reduri::is_valid_utf8(line), "a line is valid UTF-8");
    require(line.find('\n') == std::string::npos, "a line holds no line feed");
    bool marked = std::string_view(line).ends_with(reduri::kCutMark);
    std::size_t text_size = line.size() - (marked ? reduri::kCutMark.size() : 0);
    require(text_size <= cap, "a line's text is never longer than the cap");
    cut = cut || marked;
    if (&line != &lines.front()) joined += '\n';
    joined += line;
  }
  if (!cut) require(joined == expected_text(stream), "a stream without a cut line reads back whole");
  return 0;
}
