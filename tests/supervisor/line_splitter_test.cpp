#include "supervisor/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reduri {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  LineBatch batch;
  for (const auto& chunk : chunks) splitter.feed(chunk, batch);
  splitter.finish(batch);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < batch.size(); ++i) lines.emplace_back(batch[i]);
  return lines;
}

// Long lines described by their length and ending, so that a failure stays readable.
std::string describe(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    bool cut = std::string_view(line).ends_with(kCutMark);
    text += "[" + std::to_string(line.size() - (cut ? kCutMark.size() : 0)) + " bytes" + (cut ? ", cut" : "") + "]";
  }
  return text;
}

struct Case {
  const char* what;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

TEST(LineSplitter, CutsStreamsIntoValidLines) {
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"CR LF, last line without LF", {"one\r\ntwo"}, {"one", "two"}},
      {"CR LF split between reads", {"one\r", "\ntwo\n"}, {"one", "two"}},
      {"lone CR inside a line stays", {"a\rb\n"}, {"a\rb"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"NUL kept", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
      {"invalid bytes", {"x\xff\xfey\n"}, {"x\xEF\xBF\xBD\xEF\xBF\xBDy"}},
      {"UTF-8 split between reads", {"\xC3", "\xA9\n"}, {"\xC3\xA9"}},
      {"truncated sequence at end", {"ok\xE2\x82"}, {"ok\xEF\xBF\xBD"}},
      {"CR at the end of the stream stays", {"abc\r"}, {"abc\r"}},
      {"CR at the end of the stream, after a line", {"x\n", "abc", "\r"}, {"x", "abc\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << c.what;
}

TEST(LineSplitter, CapsAnEndlessLineAndCarriesOn) {
  std::vector<std::string> chunks(40, std::string(8192, 'a'));  // 320 KiB without a line feed
  chunks.push_back("tail\nnext\n");
  auto lines = split(chunks);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kMaxLineBytes, 'a') + std::string(kCutMark));
  EXPECT_EQ(lines[1], "next");
}

// The limit applies to the line's content: its line ending does not count, however the reads fall.
TEST(LineSplitter, KeepsALineOfExactlyTheLimit) {
  const std::string full(kMaxLineBytes, 'b');
  const std::vector<Case> cases = {
      {"LF", {full + "\n"}, {full}},
      {"CR LF", {full + "\r\n"}, {full}},
      {"CR LF in a read of its own", {full, "\r\n"}, {full}},
      {"CR and LF in two more reads", {full, "\r", "\n"}, {full}},
      {"no line ending", {full}, {full}},
      {"one byte more, then CR LF", {full + "b\r\n"}, {full + std::string(kCutMark)}},
      {"a CR at the end of the stream is content", {full + "\r"}, {full + std::string(kCutMark)}},
  };
  for (const auto& c : cases) {
    auto lines = split(c.chunks);
    EXPECT_TRUE(lines == c.lines) << c.what << ": " << describe(lines) << " instead of " << describe(c.lines);
  }
}

// A cut line holds whole characters, and repair of invalid bytes cannot take it past the limit.
TEST(LineSplitter, CutsAtACharacterAndCountsRepairedBytes) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string almost(kMaxLineBytes - 1, 'c');
  auto split_char = split({almost + euro + "\n"});
  EXPECT_TRUE(split_char == std::vector<std::string>{almost + std::string(kCutMark)}) << describe(split_char);

  // A bad lead byte and the continuation bytes after it become a single U+FFFD.
  auto collapsed = split({"\xF7" + std::string(kMaxLineBytes + 100, '\x82') + "\n"});
  EXPECT_TRUE(collapsed == std::vector<std::string>{"\xEF\xBF\xBD" + std::string(kCutMark)}) << describe(collapsed);

  auto invalid = split({std::string(kMaxLineBytes, '\xff') + "\n"});  // each byte becomes U+FFFD
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].size(), kMaxLineBytes - kMaxLineBytes % 3 + kCutMark.size());
  EXPECT_TRUE(invalid[0].ends_with(kCutMark));
}

}  // namespace
}  // namespace reduri
