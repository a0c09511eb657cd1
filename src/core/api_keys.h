#pragma once
// The environment variables that hold the engines' API keys: read from the login shell, passed to
// the agents that may inherit them, and set from a runtime's stored keys; and the one that holds
// the runtime's credential. A run's values of all four are kept out of the history.

#include <array>

namespace reduri {

inline constexpr std::array<const char*, 3> kApiKeyVariables = {"XAI_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY"};
inline constexpr const char* kCredentialVariable = "RUNNER_AUTH_TOKEN";
inline constexpr std::array<const char*, 4> kSecretVariables = {kCredentialVariable, kApiKeyVariables[0],
                                                               kApiKeyVariables[1], kApiKeyVariables[2]};

}  // namespace reduri
