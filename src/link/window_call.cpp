/*
 * Reads a call so that only a missing or unusable id loses it; arguments that cannot be read
 * become the error its caller gets.
 */
#include "link/window_call.h"

#include <fmt/format.h>

#include "link/header_members.h"

namespace reduri {

std::optional<WindowCall> read_window_call(const Message& message) {
  // A negative, fractional or quoted id counts as none.
  const auto id = count_member(message.header, "id");
  if (!id) return std::nullopt;
  WindowCall call{.id = *id, .command = text_member(message.header, "command").value_or(""), .args = {}};
  auto args = parse_bounded_json<nlohmann::json>(message.payload, kCallBounds);
  if (args) {
    call.args = std::move(*args);
  } else if (args.error() == "not JSON") {
    call.args = fail("malformed bridge message");
  } else {
    call.args = fail(fmt::format("invalid args for command `{}`: {}", call.command, args.error()));
  }
  return call;
}

}  // namespace reduri
