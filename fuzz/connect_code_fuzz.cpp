// Connect codes as a person pastes them: whatever decodes must encode and decode to the same payload,
// white space around the code must not matter, and a failure is one of the decoder's three messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/connect_code.h"
#include "property.h"

namespace {

using reduri::ConnectPayload;
using reduri::fuzz::require;

// Unpadded base64url, as the service's set-up wizard writes it.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      text.push_back(kAlphabet[(bits >> bit_count) & 0x3F]);
    }
  }
  if (bit_count > 0) text.push_back(kAlphabet[(bits << (6 - bit_count)) & 0x3F]);
  return text;
}

bool same(const ConnectPayload& a, const ConnectPayload& b) {
  return a.base_url == b.base_url && a.runtime_id == b.runtime_id && a.credential == b.credential &&
         a.engine == b.engine;
}

bool is_decoder_message(const std::string& message) {
  return message == "not a Tarvel connect code" || message == "malformed connect code" ||
         message == "connect code is missing required fields";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = reduri::connect_code::decode(text);
  auto wrapped = reduri::connect_code::decode(" \t\n" + std::string(text) + "\r\n\u3000");
  require(decoded.has_value() == wrapped.has_value(), "white space around a code changes whether it decodes");
  if (!decoded) {
    require(is_decoder_message(decoded.error()), "a failure is one of the decoder's messages");
    require(wrapped.error() == decoded.error(), "white space around a code changes the message");
    return 0;
  }
  require(same(*decoded, *wrapped), "white space around a code changes the payload");
  require(!decoded->base_url.empty() && !decoded->runtime_id.empty() && !decoded->credential.empty(),
          "a decoded code has its three required values");
  auto again = reduri::connect_code::decode("tarvel:" + base64url(to_json(*decoded).dump()));
  require(again.has_value() && same(*again, *decoded), "a decoded payload encodes and decodes to itself");
  return 0;
}
