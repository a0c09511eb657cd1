#pragma once
// The JSON form of runtime profiles.
//
// Written: every member, in declaration order, whatever its value. Read: members in any order,
// unknown members skipped, types strict (a text is a string and never null, a flag is true or
// false, a number is a whole number from 0 to 2^64-1), absent optional members take their
// defaults. A fault fails the whole record with a message that names the member.

#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.h"
#include "core/strict_json.h"

namespace reduri {

Json to_json(const RepoMapping& mapping);
Json to_json(const Runtime& runtime);
Json to_json(const std::vector<Runtime>& runtimes);

Result<RepoMapping> repo_mapping_from_json(const nlohmann::json& value);
Result<Runtime> runtime_from_json(const nlohmann::json& value);
// A JSON array of runtimes; a faulty record is named by its position, counting from 1.
Result<std::vector<Runtime>> runtimes_from_json(const nlohmann::json& value);

// The text of the profile file: the list as a JSON array, pretty-printed with two-space indentation.
std::string runtimes_to_text(const std::vector<Runtime>& runtimes);
// The list from such a text, read strictly; the message names the first fault.
Result<std::vector<Runtime>> runtimes_from_text(std::string_view text);

}  // namespace reduri
