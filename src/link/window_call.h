#pragma once
// A call of the page's bridge as the window process sends it ({type: "invoke", id, command} and
// the arguments' JSON text as payload; window_protocol.h), read from a message whose members may
// be of any type and whose payload may be anything.
//
// The arguments are read within kCallBounds: the page's bridge refuses deeper nesting itself, and
// no call a page makes holds that many values.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "link/bounded_json.h"
#include "link/frame.h"

namespace reduri {

inline constexpr JsonBounds kCallBounds{.depth = 64, .values = 20'000};

struct WindowCall {
  std::uint64_t id;
  std::string command;  // empty when the header has none, which no command is named
  // The arguments, or the answer the call gets instead: "malformed bridge message" for text that
  // is not JSON, "invalid args for command `{command}`: {bound}" for a value over the bounds.
  Result<nlohmann::json> args;
};

// The call, or nullopt when it has no id to be answered by (a number from 0 up).
std::optional<WindowCall> read_window_call(const Message& message);

}  // namespace reduri
