#pragma once
// The frames in which the window process and the supervising process talk over their private
// connection (window_protocol.h says what they say).
//
// A frame is a 4-byte big-endian length, then that many bytes: a header, a compact JSON object,
// then a newline and the payload, raw bytes that may be empty. Compact JSON never holds a raw
// newline, so the first one ends the header. Large answers travel as payload, which is neither
// escaped nor parsed on the way. A frame is at most as long as its reader allows: kMaxFrame for
// the answers to the window, which may carry a whole log, and kMaxCallFrame for what the window
// sends, which a page makes (a call's arguments, a notification). A header is a flat object: it
// is read within kHeaderBounds.
//
// Pure functions and a reader without I/O; any thread, one reader per connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"
#include "link/bounded_json.h"

namespace reduri {

inline constexpr std::size_t kMaxFrame = std::size_t{64} << 20;
inline constexpr std::size_t kMaxCallFrame = std::size_t{512} << 10;
inline constexpr JsonBounds kHeaderBounds{.depth = 2, .values = 64};

struct Message {
  Json header;          // always an object with a string member "type"
  std::string payload;
};

// The frame's bytes, or why it cannot be sent (over `limit`, the peer's reader's).
Result<std::string> encode_frame(const Json& header, std::string_view payload = {}, std::size_t limit = kMaxFrame);

// Splits the bytes read from a connection into messages.
class FrameReader {
 public:
  explicit FrameReader(std::size_t limit = kMaxFrame) : limit_(limit) {}

  void feed(std::string_view bytes);

  // The next message once all of its bytes are in; an error for a frame that is not a message
  // (it is skipped, the next one is read); nullopt until more bytes arrive. A length over the
  // limit leaves no way to find the next frame: the reader is then broken for good.
  std::optional<Result<Message>> next();
  const std::optional<std::string>& broken() const { return broken_; }

 private:
  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;  // where the next frame begins in buffer_
  std::optional<std::string> broken_;
};

}  // namespace reduri
