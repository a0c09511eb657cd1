#pragma once
// How a command answers: exactly one call of a Reply, with the command's JSON result or the plain
// error text that the page shows unchanged.

#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace reduri {

using Json = nlohmann::ordered_json;
using Reply = std::function<void(Result<Json>)>;

}  // namespace reduri
