// The text an answer crosses to the page in: a list of records that share their member names as the
// names once and each record's values, everything else as its compact JSON.
#include "link/answer_text.h"

#include <gtest/gtest.h>

namespace reduri {
namespace {

TEST(AnswerText, ListsOfRecordsWithTheSameMembersCrossAsNamesAndValues) {
  const struct {
    const char* answer;
    const char* text;
  } cases[] = {
      {R"([{"id":"a","n":1},{"id":"b","n":2}])", R"(~[["id","n"],["a",1],["b",2]])"},
      {R"([{"id":"a","maps":[{"r":"o/x"}],"o":{"k":null}},{"id":"b","maps":[],"o":{}}])",
       R"(~[["id","maps","o"],["a",[{"r":"o/x"}],{"k":null}],["b",[],{}]])"},
      {R"([{},{}])", R"(~[[],[],[]])"},
      // members in another order, one member more, a single record, not all records, a member the
      // page could not assign
      {R"([{"id":"a","n":1},{"n":2,"id":"b"}])", R"([{"id":"a","n":1},{"n":2,"id":"b"}])"},
      {R"([{"id":"a"},{"id":"b","n":2}])", R"([{"id":"a"},{"id":"b","n":2}])"},
      {R"([{"id":"a","n":1}])", R"([{"id":"a","n":1}])"},
      {R"([{"id":"a"},"b"])", R"([{"id":"a"},"b"])"},
      {R"([{"__proto__":1},{"__proto__":2}])", R"([{"__proto__":1},{"__proto__":2}])"},
      {R"(["~a","b"])", R"(["~a","b"])"},
      {R"({"id":"a"})", R"({"id":"a"})"},
      {R"("~")", R"("~")"},
      {"null", "null"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(Json::parse(c.answer)), c.text) << c.answer;
}

TEST(AnswerText, TextThatIsNotUtf8IsRepairedInEitherForm) {
  const Json bad = "line \xff";
  EXPECT_EQ(answer_text(bad), "\"line \xEF\xBF\xBD\"");
  EXPECT_EQ(answer_text(Json::array({{{"t", bad}}, {{"t", "ok"}}})), "~[[\"t\"],[\"line \xEF\xBF\xBD\"],[\"ok\"]]");
}

}  // namespace
}  // namespace reduri
