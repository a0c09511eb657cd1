#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/search_terms.h"
#include "history_fixture.h"

namespace reduri::test {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(SearchTermsTest, WordsAreQuotedPhrases) {
  EXPECT_EQ(fts_query(search_words("  disk   full ")), R"("disk" "full")");
  EXPECT_EQ(fts_query(search_words(R"(say "hi" OR NOT*)")), R"("say" """hi""" "OR" "NOT*")");
  EXPECT_TRUE(search_words(" \t ").empty());
}

TEST(SearchTermsTest, RangesCountUtf16UnitsAndMerge) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    Ranges ranges;
  };
  const Case cases[] = {
      {"Error: disk error", {"error"}, {{0, 5}, {12, 17}}},
      {"\u00e9t\u00e9 error", {"error"}, {{4, 9}}},           // two-byte letters are one unit each
      {"\U0001F525 fire", {"fire"}, {{3, 7}}},                // an emoji is two units
      {"abcdef", {"abc", "cde"}, {{0, 5}}},                   // overlapping matches merge
      {"nothing here", {"absent"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_ranges(c.line, c.words), c.ranges) << c.line;
}

class HistorySearchTest : public HistoryTest {};

TEST_F(HistorySearchTest, FindsEveryWordNewestFirstWithinARuntime) {
  auto& history = writer();
  std::int64_t t = wall_ms();
  history.take("a", 1, t, batch_of({"pull: claimed job-1", "Disk is full", "timeout talking to the board"}));
  history.take("b", 2, t + 1, batch_of({"disk fine", "disk full again"}));
  history.flush();

  auto found = history_search(reader(), "disk full", std::nullopt, 10);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0]["text"], "disk full again");
  EXPECT_EQ((*found)[0]["id"], "b");
  EXPECT_TRUE((*found)[0]["job"].is_null());
  EXPECT_EQ((*found)[1]["text"], "Disk is full");
  EXPECT_EQ((*found)[1]["ranges"], Json::parse("[[0,4],[8,12]]"));
  EXPECT_FALSE((*found)[1]["job"].is_null()) << "a line inside a job names it";

  EXPECT_EQ(history_search(reader(), "disk", std::string("a"), 10)->size(), 1u);
  EXPECT_EQ(history_search(reader(), "timeout", std::nullopt, 10)->size(), 1u);
  EXPECT_EQ(history_search(reader(), "timeo", std::nullopt, 10)->size(), 0u) << "whole words only";
  EXPECT_EQ(history_search(reader(), "job-1", std::nullopt, 10)->size(), 1u) << "a word of two tokens";
  EXPECT_EQ(history_search(reader(), "disk", std::nullopt, 1)->size(), 1u);
  for (const char* odd : {"\"", "NEAR(", "a OR", "*", "col:x"}) {
    auto answer = history_search(reader(), odd, std::nullopt, 10);
    EXPECT_TRUE(answer) << odd << ": " << answer.error();
  }
  auto blank = history_search(reader(), "  ", std::nullopt, 10);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "nothing to search for");
}

// The full-text index is filled behind the newest blocks: a search answers the same whether it
// reads a block directly (not indexed yet, as after a crash before the index caught up) or through
// the index, and in both cases only lines that hold every word themselves match.
TEST_F(HistorySearchTest, AnswersAlikeFromBlocksTheIndexLacksAndFromTheIndex) {
  auto& history = writer();
  std::int64_t t = wall_ms();
  history.take("a", 1, t, batch_of({"pull: claimed job-1", "disk here", "full there", "Caf\u00e9 au lait", "pineapple",
                                    "DISK full \u2014 again"}));
  history.take("b", 2, t + 1, batch_of({"Disk FULL on b", "cafe on b"}));  // ASCII alone: the quick test
  history.wait_indexed();
  struct Case {
    const char* text;
    std::optional<std::string> id;
    std::vector<std::int64_t> lines;  // the answer's line ids, newest first
  };
  const std::vector<Case> cases = {
      {"disk full", std::nullopt, {7, 6}},  // not lines 2 and 3, which hold one word each
      {"disk full", "a", {6}},
      {"cafe", std::nullopt, {8, 4}},       // the index's own folding of accents
      {"apple", std::nullopt, {}},          // whole words only
      {"\u2014 again", std::nullopt, {6}},  // a word of punctuation alone asks nothing
      {"\u2014", std::nullopt, {}},
      {"job-1", std::nullopt, {1}},
  };
  auto answers = [&] {
    std::vector<Json> out;
    for (const auto& c : cases) {
      auto found = history_search(reader(), c.text, c.id, 10);
      EXPECT_TRUE(found) << c.text << ": " << found.error();
      std::vector<std::int64_t> lines;
      for (const auto& line : found.value_or(Json::array())) lines.push_back(line["line"].get<std::int64_t>());
      EXPECT_EQ(lines, c.lines) << c.text;
      out.push_back(found.value_or(Json()));
    }
    return out;
  };
  const auto indexed = answers();

  auto other = Db::open(file(), Db::Mode::read_write);
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout=5000; INSERT INTO blocks_text(blocks_text) VALUES('delete-all');"
                          " UPDATE indexed SET upto = 0"));
  EXPECT_EQ(answers(), indexed) << "read from the blocks alone";

  restart_writer();  // finds the blocks the index lacks and fills it
  writer().wait_indexed();
  EXPECT_EQ(answers(), indexed);
  EXPECT_TRUE(other->exec("INSERT INTO blocks_text(blocks_text, rank) VALUES('integrity-check', 1)"));
}

}  // namespace
}  // namespace reduri::test
