#pragma once
// Connect codes: "tarvel:" followed by unpadded base64url of a JSON object that carries what a new
// runtime needs to reach the service. White space anywhere in the code is ignored, since terminals
// wrap long codes. The application only decodes them.

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"

namespace reduri {

struct ConnectPayload {
  std::string base_url;
  std::string runtime_id;
  std::string credential;
  std::string engine;  // empty when the code names none
};

// The member `engine` is left out when it is empty.
Json to_json(const ConnectPayload& payload);

namespace connect_code {

// The payload, or exactly one of "not a Tarvel connect code", "malformed connect code" and
// "connect code is missing required fields". The input is never echoed.
Result<ConnectPayload> decode(std::string_view text);

}  // namespace connect_code
}  // namespace reduri
