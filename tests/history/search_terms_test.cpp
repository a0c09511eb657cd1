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

}  // namespace
}  // namespace reduri::test
