#pragma once
// The window process's side of its private connection to the supervising process
// (window_protocol.h): the page's calls go out and their answers come back; the supervising process
// says when to show the window and when it may end.
//
// Every invoke is answered exactly once, on the main thread: with the answer text or the error
// that came back, with an error when the call cannot be sent, and — when the connection ends with
// calls in flight — with "the application has quit". After the connection has ended, `closed`
// runs once and every later call is answered with that error at once.
//
// The link says hello first (window_protocol.h) and answers every ping at once. When the
// supervising process speaks another version of the conversation, or none (it said something else
// before its hello), `other_protocol` runs once, and every call from then on is answered with
// kRestartToUpdate instead of being sent; what it says is still heard, so that the window can show.
//
// SupervisorLink owns the connection. Main thread only; the handlers run there.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <glib.h>

#include "os/unique_fd.h"
#include "link/channel.h"

namespace reduri {

class SupervisorLink {
 public:
  struct Handlers {
    std::function<void(guint32 time, const std::string& token)> present;
    std::function<void(const std::string& code)> open_link;
    std::function<void(const std::string& id)> open_logs;
    std::function<void()> about;
    std::function<void(std::size_t executing)> ask_quit;
    std::function<void()> may_end;
    std::function<void()> closed;
    std::function<void()> other_protocol;
  };
  static constexpr char kRestartToUpdate[] =
      "The application was updated while it ran: restart the application to finish the update.";
  using Answer = std::function<void(const Result<std::string>& text)>;

  SupervisorLink(UniqueFd socket, Handlers handlers);
  SupervisorLink(const SupervisorLink&) = delete;
  SupervisorLink& operator=(const SupervisorLink&) = delete;

  // `args` is the JSON text of the arguments.
  void invoke(std::string_view command, std::string_view args, Answer answer);
  void notify(std::string_view title, std::string_view body);
  void hidden();
  void editing(bool open);
  // The user asked to quit; `ask`: ask first when agents execute jobs (Ctrl+Q), else quit at once
  // (the automation session ended).
  void quit(bool ask);
  // The desktop activated the application action `name` in this process; `target` is its string
  // parameter, or null. The supervising process carries it out.
  void action(std::string_view name, const std::string* target);

 private:
  void on_message(const Message& message);
  void on_answer(const Message& message);
  void on_closed();
  void check_protocol(const Message& message);

  Handlers handlers_;
  Channel channel_;
  std::map<std::uint64_t, Answer> in_flight_;
  std::uint64_t next_id_ = 1;
  bool hello_heard_ = false;
  bool other_protocol_ = false;
};

}  // namespace reduri
