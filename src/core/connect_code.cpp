/*
 * Decodes a connect code in stages: white space is removed, the prefix checked, the rest decoded
 * from base64url and the bytes read as a strict JSON object. The first stage that fails ends the
 * decoding with a fixed message that does not quote the input, which may carry a credential.
 */
#include "core/connect_code.h"

#include <optional>

#include "core/text.h"

namespace reduri {

// The result includes the credential in plain text. An empty engine is left out rather than
// written as "".
Json to_json(const ConnectPayload& payload) {
  Json object{{"base_url", payload.base_url},
              {"runtime_id", payload.runtime_id},
              {"credential", payload.credential}};
  if (!payload.engine.empty()) object["engine"] = payload.engine;
  return object;
}

namespace connect_code {

namespace {

constexpr std::string_view kPrefix = "tarvel:";
constexpr const char* kMalformed = "malformed connect code";

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  // Covers `=`, `+` and `/` as well, so padded or standard base64 is refused.
  return -1;
}

// Unpadded base64url; a final group of a single character cannot encode a byte. Bits of a short
// final group that do not fill a whole byte are dropped.
std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    // At most 6 bits are left over between characters, so one byte at a time is enough. "TWE"
    // leaves 4 bits after giving `M`, then 2 after giving `a`; those 2 are dropped.
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return bytes;
}

// An absent optional member succeeds and leaves `out` as it was; a member of another type, null
// included, fails even when optional.
bool read_member(const nlohmann::json& object, const char* name, std::string& out, bool required) {
  auto it = object.find(name);
  if (it == object.end()) return !required;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<ConnectPayload> read_payload(std::string_view bytes) {
  auto parsed = parse_strict_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ConnectPayload payload;
  if (!read_member(*parsed, "base_url", payload.base_url, true) ||
      !read_member(*parsed, "runtime_id", payload.runtime_id, true) ||
      !read_member(*parsed, "credential", payload.credential, true) ||
      !read_member(*parsed, "engine", payload.engine, false)) {
    return std::nullopt;
  }
  return payload;
}

}  // namespace

Result<ConnectPayload> decode(std::string_view text) {
  std::string code = remove_white_space(text);
  if (!std::string_view(code).starts_with(kPrefix)) return fail("not a Tarvel connect code");
  auto bytes = decode_base64url(std::string_view(code).substr(kPrefix.size()));
  if (!bytes) return fail(kMalformed);
  auto payload = read_payload(*bytes);
  if (!payload) return fail(kMalformed);
  // Empty strings get through read_member, so they are caught here. An empty engine is allowed.
  if (payload->base_url.empty() || payload->runtime_id.empty() || payload->credential.empty()) {
    return fail("connect code is missing required fields");
  }
  return *payload;
}

}  // namespace connect_code
}  // namespace reduri
