#pragma once
// A runtime's confinement in JSON, as settings.json keeps it under "confinement" by runtime id and
// the commands take and answer it: {"on": true, "also_writable": ["/abs/folder", …]}.

#include <string_view>

#include "core/confinement.h"
#include "core/result.h"
#include "core/strict_json.h"

namespace reduri {

inline constexpr std::string_view kConfinementShape =
    "confinement must be {\"on\": true or false, \"also_writable\": a list of absolute folders}";

// Error: kConfinementShape.
Result<ConfinementSetting> confinement_from_json(const Json& object);
Json to_json(const ConfinementSetting& setting);

}  // namespace reduri
