/*
 * Runs nlohmann's parser with a callback that checks depth and counts values as they are met, and
 * turns the outcome into a Result. OverBounds leaves the parser as an exception and is caught
 * here.
 */
#include "link/bounded_json.h"

#include <fmt/format.h>

namespace reduri {

namespace {

// Thrown by the parser's callback to stop reading at the first value over a bound.
struct OverBounds {
  std::string why;
};

}  // namespace

template <class J>
Result<J> parse_bounded_json(std::string_view text, JsonBounds bounds) {
  std::size_t values = 0;
  const auto check = [&](int depth, typename J::parse_event_t event, J&) {
    using Event = typename J::parse_event_t;
    const bool opens = event == Event::object_start || event == Event::array_start;
    // depth counts the enclosing containers, 0 at the top: with a bound of 2, the third "[" of
    // "[[[" arrives with depth 2 and is refused.
    if (opens && static_cast<std::size_t>(depth) >= bounds.depth) {
      throw OverBounds{fmt::format("nested deeper than {} levels", bounds.depth)};
    }
    // Keys and closing events are not counted: [1,{"a":2}] makes four values.
    if ((opens || event == Event::value) && ++values > bounds.values) {
      throw OverBounds{fmt::format("more than {} values", bounds.values)};
    }
    return true;
  };
  try {
    J value = J::parse(text, check, false);
    if (value.is_discarded()) return fail("not JSON");
    return value;
  } catch (const OverBounds& over) {
    return fail(over.why);
  }
}

template Result<Json> parse_bounded_json<Json>(std::string_view, JsonBounds);
template Result<nlohmann::json> parse_bounded_json<nlohmann::json>(std::string_view, JsonBounds);

}  // namespace reduri
