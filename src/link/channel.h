#pragma once
// One end of the private connection between the supervising process and its window process: a
// stream socket (one end of a socketpair) that carries frames (frame.h) both ways.
//
// Reading and writing never block: the socket is non-blocking and watched by the default main
// context; what the peer cannot take yet waits in a queue. Each message that arrives goes to
// `on_message`; a frame that is not a message is written to standard error with `name` and skipped.
// Each side has its own limits (frame.h): what it reads at most, and what it sends at most, which
// is its peer's reader's limit. A wake-up reads at most kReadBudget bytes, handing over the
// messages as they complete, so a peer that writes without pause neither holds the main loop nor
// grows the buffer past one frame. An exception thrown by a handler is written to standard error
// and the message skipped: none unwinds into GLib.
// The connection ends when the peer closes its end, on a read or write error, on a frame over the
// limit, or when the channel is destroyed: `on_closed` is then called once, with the reason, and
// later sends are dropped. Closing the socket is how one side tells the other it is going away.
//
// Channel owns the socket. Main thread only; the handlers run there and may destroy the channel.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <glib.h>

#include "os/unique_fd.h"
#include "link/frame.h"

namespace reduri {

// What one side reads at most, and what it sends at most (its peer's incoming limit).
struct ChannelLimits {
  std::size_t incoming = kMaxFrame;
  std::size_t outgoing = kMaxFrame;
};

class Channel {
 public:
  struct Handlers {
    std::function<void(Message)> on_message;
    std::function<void(const std::string& reason)> on_closed;
  };

  static constexpr std::size_t kReadBudget = std::size_t{1} << 20;

  Channel(UniqueFd socket, std::string name, Handlers handlers, ChannelLimits limits = {});
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Queues a frame made by encode_frame.
  void send_frame(std::string frame);
  // Encodes and queues one message; one that is over the limit is refused with the reason.
  Result<void> send(const Json& header, std::string_view payload = {});
  bool open() const { return socket_.get() >= 0; }

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
  void read_some();
  bool deliver_complete();
  void write_queued();
  void close(std::string reason);
  void deliver(Message message);

  UniqueFd socket_;
  std::string name_;
  Handlers handlers_;
  std::size_t outgoing_limit_;
  FrameReader reader_;
  std::deque<std::string> queue_;
  std::size_t written_ = 0;  // of the queue's first frame
  guint read_source_ = 0;
  guint write_source_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed
};

}  // namespace reduri
