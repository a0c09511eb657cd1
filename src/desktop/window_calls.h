#pragma once
// The supervising process's side of the page's bridge: the calls that the window process forwards
// (window_protocol.h), carried out by the one dispatcher and the desktop notifier.
//
// An "invoke" is answered exactly once over `channel`, with the dispatcher's answer in the text it
// crosses to the page in (answer_text.h), built on the answering thread; the frame hops to the
// main thread to be sent. An answer over the connection's limit is answered with that error
// instead. When the window process has gone by the time the answer is ready, the answer is
// dropped. A malformed call is answered with an error when it carries an id, else written to
// standard error. A call is read as window_call.h says; the frames it comes in are bounded by the
// connection (frame.h).
//
// Main thread; the dispatcher and the notifier must outlive every call in flight.

#include <memory>

#include "app/dispatcher.h"
#include "link/channel.h"
#include "supervisor/notifier.h"

namespace reduri {

// True when `message` was a bridge call ("invoke" or "notify").
bool serve_window_call(const Message& message, const Dispatcher& dispatcher, Notifier& notifier,
                       const std::weak_ptr<Channel>& channel);

// The frame of the answer to call `id`. Any thread.
std::string answer_frame(const Json& id, const Result<Json>& result);

}  // namespace reduri
