/*
 * Reads single arguments of a command out of its JSON, each by key and expected type. The required
 * ones go through one lookup and then a type check of their own, while the optional switch looks
 * its key up itself. Every failure is worded by the same function, so it names the key and the
 * command.
 */
#include "app/args.h"

#include <fmt/format.h>

#include "core/runtime_json.h"

namespace reduri {

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

Result<const nlohmann::json*> required(const nlohmann::json& args, std::string_view key,
                                       std::string_view command) {
  auto it = args.find(key);
  // Only an absent key ends here. A key that holds null is found, and is left to the caller's type
  // check.
  if (it == args.end()) {
    return fail(arg_error(key, command, fmt::format("command {} missing required key {}", command, key)));
  }
  // Points into `args`, so it must not outlive them; the callers here use it at once.
  return &*it;
}

}  // namespace

Result<std::string> string_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  return required(args, key, command).and_then([&](const nlohmann::json* value) -> Result<std::string> {
    if (!value->is_string()) return fail(arg_error(key, command, "expected a string"));
    return value->get<std::string>();
  });
}

Result<bool> flag_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(arg_error(key, command, "expected true or false"));
  return it->get<bool>();
}

Result<std::uint64_t> count_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  return required(args, key, command).and_then([&](const nlohmann::json* value) -> Result<std::uint64_t> {
    // The JSON library keeps whole numbers as signed or unsigned, and a signed one can still be
    // zero or more. So 5 passes in either form, while -1 and the floating-point 5.0 are refused.
    bool whole = value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
    if (!whole) return fail(arg_error(key, command, "expected a whole number, zero or more"));
    return value->get<std::uint64_t>();
  });
}

Result<Runtime> runtime_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  return required(args, key, command).and_then([&](const nlohmann::json* value) -> Result<Runtime> {
    return runtime_from_json(*value).map_error(
        [&](const std::string& reason) { return arg_error(key, command, reason); });
  });
}

}  // namespace reduri
