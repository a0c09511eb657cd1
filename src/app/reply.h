#pragma once
// How a command answers: exactly one call of a Reply, with the command's JSON result or the plain
// error text that the page shows unchanged.

#include <functional>

#include "core/result.h"
#include "core/strict_json.h"

namespace reduri {

using Reply = std::function<void(Result<Json>)>;

}  // namespace reduri
