// Text from a peer read within bounds of nesting and of values, refused before it is built whole.
#include "link/bounded_json.h"

#include <string>

#include <gtest/gtest.h>

namespace reduri {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string empty_arrays(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "[]" : ",[]";
  return text + "]";
}

TEST(BoundedJson, ValuesWithinTheBoundsAreReadAndOthersRefusedWithTheBoundTheyBroke) {
  const JsonBounds bounds{.depth = 4, .values = 6};
  const struct {
    std::string text;
    Result<std::string> read;  // the value written back, or why it was refused
  } cases[] = {
      {R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})"},
      {nested(4), "[[[[]]]]"},
      {"\"deep\"", "\"deep\""},
      {R"({"a":{"b":{"c":{"d":[]}}}})", fail("nested deeper than 4 levels")},
      {nested(5), fail("nested deeper than 4 levels")},
      {nested(100'000), fail("nested deeper than 4 levels")},
      {"[1,2,3,4,5]", "[1,2,3,4,5]"},        // the array and its five members
      {"[1,2,3,4,5,6]", fail("more than 6 values")},
      {empty_arrays(200'000), fail("more than 6 values")},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6})", fail("more than 6 values")},
      {"[1,", fail("not JSON")},
      {"", fail("not JSON")},
      {"{} {}", fail("not JSON")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bounded_json<Json>(c.text, bounds).map([](const Json& j) { return j.dump(); }), c.read)
        << c.text.substr(0, 40);
    EXPECT_EQ(parse_bounded_json<nlohmann::json>(c.text, bounds).has_value(), c.read.has_value());
  }
}

}  // namespace
}  // namespace reduri
