/*
 * Sends the page's calls as numbered messages and matches the answers that come back. invoke()
 * parks each Answer in in_flight_ under a fresh id, on_message() sorts what arrives by its type,
 * and on_answer() takes the parked entry out and runs it. on_closed() fails whatever is still
 * parked. The first message alone decides other_protocol_, which turns later calls away before
 * they are sent.
 */
#include "link/supervisor_link.h"

#include <cstdio>

#include "link/header_members.h"
#include "link/window_protocol.h"

namespace reduri {

namespace {

constexpr char kQuit[] = "the application has quit";

}  // namespace

// `closed` and `other_protocol` may be left empty; the other handlers are called unchecked and
// must be set.
SupervisorLink::SupervisorLink(UniqueFd socket, Handlers handlers)
    : handlers_(std::move(handlers)),
      channel_(std::move(socket), "supervisor connection",
               Channel::Handlers{.on_message = [this](Message m) { on_message(m); },
                                 .on_closed = [this](const std::string&) { on_closed(); }},
               ChannelLimits{.incoming = kMaxFrame, .outgoing = kMaxCallFrame}) {
  (void)channel_.send(Json{{"type", "hello"}, {"protocol", kWindowProtocol}});
}

void SupervisorLink::invoke(std::string_view command, std::string_view args, Answer answer) {
  // Tested before the protocol, so a closed connection reports the quit even when the versions
  // differ.
  if (!channel_.open()) {
    answer(fail(kQuit));
    return;
  }
  if (other_protocol_) {
    answer(fail(kRestartToUpdate));
    return;
  }
  const std::uint64_t id = next_id_++;
  // Nothing is parked until send() succeeds, so a call refused here is not answered again by
  // on_closed(); its id is simply spent.
  auto sent = channel_.send(Json{{"type", "invoke"}, {"id", id}, {"command", command}}, args);
  if (!sent) {
    answer(fail("the call is too large to send: " + sent.error()));
    return;
  }
  in_flight_.emplace(id, std::move(answer));
}

void SupervisorLink::notify(std::string_view title, std::string_view body) {
  (void)channel_.send(Json{{"type", "notify"}, {"title", title}, {"body", body}});
}

void SupervisorLink::hidden() { (void)channel_.send(Json{{"type", "hidden"}}); }

void SupervisorLink::editing(bool open) { (void)channel_.send(Json{{"type", "editing"}, {"open", open}}); }

void SupervisorLink::quit(bool ask) { (void)channel_.send(Json{{"type", "quit"}, {"ask", ask}}); }

void SupervisorLink::action(std::string_view name, const std::string* target) {
  Json header{{"type", "action"}, {"name", name}};
  // A null target leaves the member out, which keeps "no parameter" distinct from an empty string.
  if (target != nullptr) header["target"] = *target;
  (void)channel_.send(header);
}

void SupervisorLink::on_message(const Message& message) {
  const std::string type = text_member(message.header, "type").value_or("");
  // exchange() returns the old flag, so the check runs for the first message whatever its type;
  // that message is then still handled below.
  if (!std::exchange(hello_heard_, true)) check_protocol(message);
  if (type == "hello") return;  // only the first message's version counts, read above
  if (type == "ping") {
    (void)channel_.send(Json{{"type", "pong"}, {"n", count_member(message.header, "n").value_or(0)}});
  } else if (type == "answer") {
    on_answer(message);
  } else if (type == "present") {
    // A missing, negative or textual time ends up as 0, which means unknown.
    const auto time = message.header.value("time", Json(0));
    handlers_.present(time.is_number_unsigned() ? time.get<guint32>() : 0, text_member(message.header, "token").value_or(""));
  } else if (type == "open_link") {
    handlers_.open_link(text_member(message.header, "code").value_or(""));
  } else if (type == "open_logs") {
    handlers_.open_logs(text_member(message.header, "id").value_or(""));
  } else if (type == "about") {
    handlers_.about();
  } else if (type == "ask_quit") {
    const auto count = message.header.value("executing", Json(0));
    handlers_.ask_quit(count.is_number_unsigned() ? count.get<std::size_t>() : 0);
  } else if (type == "may_end") {
    handlers_.may_end();
  } else {
    std::fprintf(stderr, "supervisor connection: skipped a message of unknown type \"%s\"\n", type.c_str());
  }
}

void SupervisorLink::on_answer(const Message& message) {
  const auto id = message.header.value("id", Json());
  auto found = id.is_number_unsigned() ? in_flight_.find(id.get<std::uint64_t>()) : in_flight_.end();
  // An id of the wrong type, an unknown one and a second answer to the same call all end here.
  if (found == in_flight_.end()) {
    std::fprintf(stderr, "supervisor connection: skipped an answer to no call in flight\n");
    return;
  }
  // Moved out and erased before it runs, because the answer may call invoke() and change the map.
  Answer answer = std::move(found->second);
  in_flight_.erase(found);
  auto error = message.header.find("error");
  if (error != message.header.end()) {
    answer(fail(error->is_string() ? error->get<std::string>() : std::string("malformed answer")));
  } else {
    answer(message.payload);
  }
}

// The first message says which version the supervising process speaks; one from before the
// handshake says something else first.
void SupervisorLink::check_protocol(const Message& message) {
  // An absent member compares unequal to any value, so a hello without a version counts as another
  // protocol.
  if (text_member(message.header, "type") == "hello" &&
      count_member(message.header, "protocol") == static_cast<std::uint64_t>(kWindowProtocol)) {
    return;
  }
  other_protocol_ = true;
  if (handlers_.other_protocol) handlers_.other_protocol();
}

void SupervisorLink::on_closed() {
  // The map is emptied before the loop, so an answer that calls back into the link cannot disturb
  // the iteration.
  for (auto& [id, answer] : std::exchange(in_flight_, {})) answer(fail(kQuit));
  if (handlers_.closed) handlers_.closed();
}

}  // namespace reduri
