#pragma once
// Decoding of the arguments of a command. A failure reads
// "invalid args `{key}` for command `{command}`: {reason}", and the command then runs nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/runtime.h"

namespace reduri {

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason);

// A required string argument.
Result<std::string> string_arg(const nlohmann::json& args, std::string_view key, std::string_view command);

// An optional switch: true or false, false when absent or null.
Result<bool> flag_arg(const nlohmann::json& args, std::string_view key, std::string_view command);

// A required whole number, zero or more.
Result<std::uint64_t> count_arg(const nlohmann::json& args, std::string_view key, std::string_view command);

// A required argument holding a complete runtime profile.
Result<Runtime> runtime_arg(const nlohmann::json& args, std::string_view key, std::string_view command);

}  // namespace reduri
