#pragma once
// JSON text in and out. Reading is strict: one value, only white space after it, and no object
// with the same member twice (the reader would otherwise keep one of them silently).

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace reduri {

// Objects keep their members in the order they were written.
using Json = nlohmann::ordered_json;

// The parsed value, or the reader's description of the first fault: a syntax error with its line
// and column, or "duplicate field `{name}`".
Result<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace reduri
