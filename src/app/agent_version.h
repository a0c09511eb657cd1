#pragma once
// The agent program's version: reading it from what `tarvel-agent --version` printed, and running
// that command under a time limit. Callable from any thread; the command blocks its caller.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reduri {

struct AgentVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const AgentVersion&) const = default;
};

// The oldest agent that can run the Testing phase.
inline constexpr AgentVersion kMinAgentVersion{0, 1, 17};

// The first word that starts with a digit and holds at least three dot-separated numbers.
std::optional<AgentVersion> parse_agent_version(std::string_view text);

// Runs `program --version` in a process group of its own, with our environment but `search_path`
// as PATH and empty input, and returns standard output followed by standard error, as UTF-8.
// None when the program cannot be started. A program that has not exited and closed both streams
// within `limit` has its whole group killed, and its output counts as empty.
std::optional<std::string> agent_version_output(const std::string& program, const std::string& search_path,
                                                std::chrono::milliseconds limit);

}  // namespace reduri
