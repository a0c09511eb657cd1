/*
 * Writes and reads messages as a four-byte length, a JSON header, a newline and the payload's raw
 * bytes. encode_frame builds one frame; on the reading side feed() appends the bytes that arrived,
 * and next() takes one frame at a time until it returns nothing. A malformed body costs only its
 * own frame, while a length over the limit ends the reader for good.
 */
#include "link/frame.h"

#include <fmt/format.h>

namespace reduri {

namespace {

constexpr std::size_t kLengthBytes = 4;

std::string mib(std::size_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

// A limit is a whole number of KiB or MiB; a size under a MiB is given to the byte, as it may be
// just over its limit.
std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20)) return mib(bytes);
  // 2048 gives "2 KiB", 2049 gives "2049 bytes".
  return bytes % 1024 == 0 ? fmt::format("{} KiB", bytes >> 10) : fmt::format("{} bytes", bytes);
}

std::string too_large(std::size_t bytes, std::size_t limit) {
  return fmt::format("a message of {} is over the connection's limit of {}", size_text(bytes), size_text(limit));
}

Result<Message> parse_body(std::string_view body) {
  // The first newline ends the header, as dump() escapes those inside its strings; later ones
  // belong to the payload.
  const auto newline = body.find('\n');
  if (newline == std::string_view::npos) return fail("a message without the newline that ends its header");
  auto header = parse_bounded_json<Json>(body.substr(0, newline), kHeaderBounds);
  if (!header || !header->is_object() || !header->contains("type") || !header->at("type").is_string()) {
    return fail("a message whose header is not a JSON object with a \"type\"");
  }
  return Message{std::move(*header), std::string(body.substr(newline + 1))};
}

}  // namespace

Result<std::string> encode_frame(const Json& header, std::string_view payload, std::size_t limit) {
  const std::string text = header.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::size_t size = text.size() + 1 + payload.size();
  if (size > limit) return fail(too_large(size, limit));
  std::string frame;
  frame.reserve(kLengthBytes + size);
  // Highest byte first, and without counting these four bytes: a size of 300 is written 00 00 01
  // 2C.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
  frame += text;
  frame += '\n';
  frame += payload;
  return frame;
}

void FrameReader::feed(std::string_view bytes) {
  // Bytes already read are dropped here, once per feed, so next() mostly just moves start_.
  buffer_.erase(0, start_);
  start_ = 0;
  buffer_.append(bytes);
}

std::optional<Result<Message>> FrameReader::next() {
  if (broken_ || buffer_.size() - start_ < kLengthBytes) return std::nullopt;
  std::size_t size = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i) size = (size << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  // Tested before the body is waited for, so an oversized frame is not collected first.
  if (size > limit_) {
    broken_ = too_large(size, limit_);
    return Result<Message>(fail(*broken_));
  }
  if (buffer_.size() - start_ - kLengthBytes < size) return std::nullopt;
  auto message = parse_body(std::string_view(buffer_).substr(start_ + kLengthBytes, size));
  // Moves past the frame even when its body was refused, so the next call begins at a length
  // again.
  start_ += kLengthBytes + size;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return message;
}

}  // namespace reduri
