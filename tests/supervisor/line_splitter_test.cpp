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

TEST(LineSplitter, KeepsALineOfExactlyTheLimit) {
  auto lines = split({std::string(kMaxLineBytes, 'b') + "\n"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kMaxLineBytes);
}

}  // namespace
}  // namespace reduri
