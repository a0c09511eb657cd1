#pragma once
// JSON text from a peer that is not trusted, read within bounds: a value nested deeper than
// `depth` levels, or made of more than `values` values, is refused before it is built whole. The
// reader itself keeps no recursion on the stack, but what uses the value afterwards (copies,
// comparisons, the text written back) does, and a few hundred kilobytes of "[[],[],…]" would
// otherwise take thirty times their size in memory.
//
// Pure functions; any thread.

#include <cstddef>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"

namespace reduri {

struct JsonBounds {
  std::size_t depth;   // an array or object at the top is level 1
  std::size_t values;  // every array, object, string, number, boolean and null counts one
};

// The value, or why it is refused: "not JSON", "nested deeper than {depth} levels", or "more than
// {values} values".
template <class J>
Result<J> parse_bounded_json(std::string_view text, JsonBounds bounds);

extern template Result<Json> parse_bounded_json<Json>(std::string_view, JsonBounds);
extern template Result<nlohmann::json> parse_bounded_json<nlohmann::json>(std::string_view, JsonBounds);

}  // namespace reduri
