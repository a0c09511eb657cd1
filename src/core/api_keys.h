#pragma once
// The environment variables that hold the engines' API keys: read from the login shell, passed to
// the agents that may inherit them, and set from a runtime's stored keys.

#include <array>

namespace reduri {

inline constexpr std::array<const char*, 3> kApiKeyVariables = {"XAI_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY"};

}  // namespace reduri
