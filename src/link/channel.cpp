#include "link/channel.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <glib-unix.h>

namespace reduri {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

Channel::Channel(UniqueFd socket, std::string name, Handlers handlers, ChannelLimits limits)
    : socket_(std::move(socket)),
      name_(std::move(name)),
      handlers_(std::move(handlers)),
      outgoing_limit_(limits.outgoing),
      reader_(limits.incoming) {
  const int flags = ::fcntl(socket_.get(), F_GETFL);
  ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
  ::fcntl(socket_.get(), F_SETFD, FD_CLOEXEC);
  read_source_ = g_unix_fd_add(socket_.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
}

Channel::~Channel() {
  *alive_ = false;
  if (read_source_ != 0) g_source_remove(read_source_);
  if (write_source_ != 0) g_source_remove(write_source_);
}

void Channel::send_frame(std::string frame) {
  if (!open()) return;
  queue_.push_back(std::move(frame));
  if (queue_.size() == 1) write_queued();
}

Result<void> Channel::send(const Json& header, std::string_view payload) {
  auto frame = encode_frame(header, payload, outgoing_limit_);
  if (!frame) return fail(frame.error());
  send_frame(std::move(*frame));
  return {};
}

gboolean Channel::on_readable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<Channel*>(data);
  self->read_some();
  return G_SOURCE_CONTINUE;  // close() removed the source if the connection ended
}

gboolean Channel::on_writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<Channel*>(data);
  self->write_source_ = 0;
  self->write_queued();
  return G_SOURCE_REMOVE;
}

// Reads up to the budget, handing over every message as it completes; what is left waits for the
// next wake-up of the main loop. A handler may destroy the channel.
void Channel::read_some() {
  char chunk[kReadChunk];
  for (std::size_t read = 0; read < kReadBudget;) {
    const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      // End of file or an error: the messages that did arrive are still delivered, then it closes.
      const std::string reason = got == 0 ? "the other side closed the connection" : std::strerror(errno);
      if (deliver_complete()) close(reason);
      return;
    }
    read += static_cast<std::size_t>(got);
    reader_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    if (!deliver_complete()) return;
  }
}

// Hands over the messages that are complete; false when the connection has ended or the channel
// is gone.
bool Channel::deliver_complete() {
  const auto alive = alive_;
  while (auto message = reader_.next()) {
    if (reader_.broken()) {
      std::fprintf(stderr, "%s: %s; closing the connection\n", name_.c_str(), reader_.broken()->c_str());
      close(*reader_.broken());
      return false;
    }
    if (!message->has_value()) {
      std::fprintf(stderr, "%s: skipped %s\n", name_.c_str(), message->error().c_str());
      continue;
    }
    deliver(std::move(**message));
    if (!*alive || !open()) return false;
  }
  return true;
}

void Channel::write_queued() {
  while (!queue_.empty() && open()) {
    const std::string& frame = queue_.front();
    const ssize_t sent = ::send(socket_.get(), frame.data() + written_, frame.size() - written_, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      write_source_ = g_unix_fd_add(socket_.get(), G_IO_OUT, on_writable, this);
      return;
    }
    if (sent < 0) {
      close(std::strerror(errno));
      return;
    }
    written_ += static_cast<std::size_t>(sent);
    if (written_ == frame.size()) {
      queue_.pop_front();
      written_ = 0;
    }
  }
}

void Channel::close(std::string reason) {
  if (!open()) return;
  if (read_source_ != 0) g_source_remove(std::exchange(read_source_, 0));
  if (write_source_ != 0) g_source_remove(std::exchange(write_source_, 0));
  socket_.reset();
  queue_.clear();
  // A copy: the handler may destroy the channel, and with it handlers_.
  if (auto on_closed = handlers_.on_closed) on_closed(reason);
}

void Channel::deliver(Message message) {
  const std::string type = message.header.at("type").get<std::string>();
  const std::string name = name_;
  try {
    if (auto on_message = handlers_.on_message) on_message(std::move(message));
  } catch (const std::exception& e) {
    // The handler ran before it threw, and may have destroyed the channel: nothing of it is used.
    std::fprintf(stderr, "%s: skipped a message of type \"%s\": %s\n", name.c_str(), type.c_str(), e.what());
  }
}

}  // namespace reduri
