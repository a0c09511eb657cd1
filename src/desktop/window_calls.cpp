/*
 * Takes bridge calls out of the window's messages and brings their results back as frames.
 * serve_window_call() sorts by type, and invoke() gives the dispatcher a reply that encodes the
 * result and sends it. The reply holds the channel weakly, so a slow call does not keep a closed
 * connection alive.
 */
#include "desktop/window_calls.h"

#include <cstdio>

#include "link/answer_text.h"
#include "link/header_members.h"
#include "link/main_thread.h"
#include "link/window_call.h"

namespace reduri {

namespace {

std::string error_frame(const Json& id, const std::string& error) {
  auto frame = encode_frame(Json{{"type", "answer"}, {"id", id}, {"error", error}});
  if (frame) return *frame;
  // The encoder's message stands in for the error text that did not fit.
  return *encode_frame(Json{{"type", "answer"}, {"id", id}, {"error", "the error text is too large to show: " + frame.error()}});
}

Reply answer_over(std::weak_ptr<Channel> channel, Json id) {
  return [channel = std::move(channel), id = std::move(id)](Result<Json> result) {
    // The capture calls answer_frame() right here, so the encoding is done before the main thread
    // is involved.
    run_on_main_thread([channel, frame = answer_frame(id, result)]() mutable {
      if (auto open = channel.lock()) open->send_frame(std::move(frame));
    });
  };
}

void invoke(const Message& message, const Dispatcher& dispatcher, const std::weak_ptr<Channel>& channel) {
  auto call = read_window_call(message);
  if (!call) {
    std::fprintf(stderr, "window connection: skipped a call without an id\n");
    return;
  }
  auto reply = answer_over(channel, call->id);
  // The reply exists before the arguments are checked, so unreadable ones are answered along the
  // same path as a result.
  if (!call->args) {
    reply(fail(call->args.error()));
    return;
  }
  dispatcher.dispatch(call->command, *call->args, std::move(reply));
}

}  // namespace

std::string answer_frame(const Json& id, const Result<Json>& result) {
  if (!result) return error_frame(id, result.error());
  auto frame = encode_frame(Json{{"type", "answer"}, {"id", id}}, answer_text(*result));
  return frame ? std::move(*frame) : error_frame(id, "the answer is too large for the window: " + frame.error());
}

bool serve_window_call(const Message& message, const Dispatcher& dispatcher, Notifier& notifier,
                       const std::weak_ptr<Channel>& channel) {
  const std::string type = text_member(message.header, "type").value_or("");
  if (type == "invoke") {
    invoke(message, dispatcher, channel);
  } else if (type == "notify") {
    notifier.notify(text_member(message.header, "title").value_or(""), text_member(message.header, "body").value_or(""));
  } else {
    // The caller goes on to try the message against its own types.
    return false;
  }
  return true;
}

}  // namespace reduri
