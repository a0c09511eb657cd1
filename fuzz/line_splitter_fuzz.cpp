// An agent's raw output through the line splitter. Every line is valid UTF-8 without a line feed and
// within the cap; the lines do not depend on how the stream was cut into reads; and a stream without
// a cut line reads back whole: its lines joined with line feeds are the repaired stream without the
// CR of each CR LF and without its final line feed.
//
// Input: four bytes that choose the reads, then the stream. A byte 0x1E followed by two bytes c and n
// stands for c repeated 512 * (n + 1) times, so that short inputs reach the 64 KiB cap; the stream
// stops growing at three times the cap.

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

constexpr char kRepeat = '\x1E';

constexpr std::size_t kMaxStream = 3 * reduri::kMaxLineBytes;

std::string expand(std::string_view input) {
  std::string stream;
  for (std::size_t i = 0; i < input.size() && stream.size() < kMaxStream; ++i) {
    if (input[i] == kRepeat && i + 2 < input.size()) {
      stream.append(512 * (static_cast<unsigned char>(input[i + 2]) + 1u), input[i + 1]);
      i += 2;
    } else {
      stream.push_back(input[i]);
    }
  }
  return stream;
}

std::vector<std::string> split(std::string_view stream, std::uint32_t seed) {
  reduri::LineSplitter splitter;
  reduri::LineBatch batch;
  std::minstd_rand random(seed);
  while (!stream.empty()) {
    // Mostly short reads, which split line endings and characters, sometimes 8 KiB or more.
    std::size_t size = random() % 4 == 0 ? random() % 20000 : random() % 64;
    size = std::min(std::max<std::size_t>(size, 1), stream.size());
    splitter.feed(stream.substr(0, size), batch);
    stream.remove_prefix(size);
  }
  splitter.finish(batch);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < batch.size(); ++i) lines.emplace_back(batch[i]);
  return lines;
}

std::vector<std::string> split_in_one_read(std::string_view stream) {
  reduri::LineSplitter splitter;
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
  if (size < 4) return 0;
  std::uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  std::string stream = expand(std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4));
  auto lines = split(stream, seed);
  require(lines == split_in_one_read(stream), "the lines do not depend on how the stream was cut into reads");
  bool cut = false;
  std::string joined;
  for (const auto& line : lines) {
    require(reduri::is_valid_utf8(line), "a line is valid UTF-8");
    require(line.find('\n') == std::string::npos, "a line holds no line feed");
    bool marked = std::string_view(line).ends_with(reduri::kCutMark);
    std::size_t text_size = line.size() - (marked ? reduri::kCutMark.size() : 0);
    require(text_size <= reduri::kMaxLineBytes, "a line's text is never longer than the cap");
    cut = cut || marked;
    if (&line != &lines.front()) joined += '\n';
    joined += line;
  }
  if (!cut) require(joined == expected_text(stream), "a stream without a cut line reads back whole");
  return 0;
}
