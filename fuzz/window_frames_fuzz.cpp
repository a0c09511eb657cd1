// What the window process writes to the supervising process, as a stream of bytes: the frames with
// their headers, and the calls with their arguments, read as the supervising process reads them.
// The first byte chooses how the stream is cut into reads (1 to 256 bytes).
//
// Properties: the messages do not depend on how the stream was cut; every message's header is an
// object with a string "type"; the reader breaks only on a length over the limit; a call is read
// exactly when it has an id to be answered by, with the arguments as JSON reads them (and within
// the bounds), or refused with one of the reader's messages exactly when JSON cannot read them or
// they are over the bounds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame.h"
#include "link/window_call.h"
#include "property.h"

using reduri::Json;
using reduri::Result;
using reduri::fuzz::require;

namespace {

struct Read {
  std::vector<std::string> messages;  // header text, newline, payload; or "error: " and why
  bool broken = false;
};

Read read_in_chunks(std::string_view stream, std::size_t chunk) {
  reduri::FrameReader reader(reduri::kMaxCallFrame);
  Read read;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    reader.feed(stream.substr(at, chunk));
    while (auto next = reader.next()) {
      read.messages.push_back(*next ? (*next)->header.dump() + "\n" + (*next)->payload : "error: " + next->error());
    }
  }
  read.broken = reader.broken().has_value();
  return read;
}

// How deep a value nests, and how many values it is made of.
void measure(const nlohmann::json& value, std::size_t level, std::size_t& depth, std::size_t& values) {
  ++values;
  if (!value.is_structured()) return;
  depth = std::max(depth, level);
  for (const auto& member : value) measure(member, level + 1, depth, values);
}

bool within_call_bounds(const nlohmann::json& value) {
  std::size_t depth = 0;
  std::size_t values = 0;
  measure(value, 1, depth, values);
  return depth <= reduri::kCallBounds.depth && values <= reduri::kCallBounds.values;
}

bool over_limit_length_in(std::string_view stream) {
  // Walks the frames as laid out; a length over the limit is where a reader must break.
  std::size_t at = 0;
  while (stream.size() - at >= 4) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(stream[at + i]);
    if (size > reduri::kMaxCallFrame) return true;
    if (stream.size() - at - 4 < size) return false;
    at += 4 + size;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{data[0]} + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Read whole = read_in_chunks(stream, stream.size() + 1);
  const Read cut = read_in_chunks(stream, chunk);
  require(whole.messages == cut.messages && whole.broken == cut.broken, "the messages do not depend on the reads");
  require(whole.broken == over_limit_length_in(stream), "the reader breaks on a length over the limit, and only there");

  reduri::FrameReader reader(reduri::kMaxCallFrame);
  reader.feed(stream);
  while (auto next = reader.next()) {
    if (!*next) continue;
    const reduri::Message& message = **next;
    require(message.header.is_object() && message.header.at("type").is_string(), "a header is an object with a type");
    const auto call = reduri::read_window_call(message);
    const auto id = message.header.find("id");
    require(call.has_value() == (id != message.header.end() && id->is_number_unsigned()),
            "a call is read exactly when it has an id to be answered by");
    if (!call) continue;
    const auto plain = nlohmann::json::parse(message.payload, nullptr, false);
    if (call->args) {
      require(!plain.is_discarded() && plain == *call->args, "the arguments are what JSON reads");
      require(within_call_bounds(*call->args), "the arguments are within the bounds");
    } else {
      const std::string invalid = "invalid args for command `" + call->command + "`: ";
      const bool over_a_bound = call->args.error() == invalid + "nested deeper than 64 levels" ||
                                call->args.error() == invalid + "more than 20000 values";
      if (plain.is_discarded()) {
        // The reading stops at the first fault it meets: a bound passed before the text breaks.
        require(call->args.error() == "malformed bridge message" || over_a_bound,
                "text that is not JSON is a malformed message, or refused at a bound met first");
        continue;
      }
      require(over_a_bound, "readable arguments are refused only over a bound, which the message names");
      require(!within_call_bounds(plain), "readable arguments are refused only over the bounds");
    }
  }
  return 0;
}
