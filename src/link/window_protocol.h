#pragma once
// What the supervising process and its window process say to each other over their private
// connection (channel.h, frame.h). Every message is a header with a "type"; only an answer has a
// payload.
//
// Each side's first message says which version of this conversation it speaks:
//   {type: "hello", protocol}            kWindowProtocol of the program that sends it
// A window whose supervising process speaks another version (or says nothing of it, as those
// before the handshake did) was installed by an update while the application ran: it shows that
// the application must be restarted, and makes no calls.
//
// Window → supervising process:
//   {type: "pong", n}                    the answer to "ping", from the window's main loop
//   {type: "invoke", id, command, args}  a call of the page's bridge; answered exactly once
//   {type: "notify", title, body}        a desktop notification from the page
//   {type: "hidden"}                     the user closed (hid) the window
//   {type: "editing", open}              whether the editor is open (it may hold unsaved input);
//                                        the answer to "may_end"
//   {type: "quit", ask}                  the user quit from the window (Ctrl+Q; ask: true, asked
//                                        first when agents execute jobs), or the automation
//                                        session that drives it ended (ask: false)
//   {type: "action", name, target?}      the desktop activated the window program's action `name`
//                                        (app_actions.h; target: its string parameter, if any)
// Supervising process → window:
//   {type: "ping", n}                    is the window's main loop answering? (window_process.h)
//   {type: "answer", id} + payload       the command's answer in the text it crosses to the page in
//                                        (answer_text.h)
//   {type: "answer", id, error}          the command's error text, shown unchanged
//   {type: "present", time, token}       show, raise and focus the window (time: the X server time
//                                        of the user's action, 0 when unknown; token: the
//                                        activation token or startup id of the request, "" when
//                                        none)
//   {type: "open_link", code}            open the editor from a connect link's code
//   {type: "open_logs", id}              open the logs panel of the runtime with this id
//   {type: "about"}                      show the About dialog over the window
//   {type: "ask_quit", executing}        show the quit dialog: that many agents execute jobs
//   {type: "may_end"}                    the window has been hidden for the keep-alive; it answers
//                                        "editing", and is ended unless the editor is open
//
// Either side ends the conversation by closing its end: the window process ends when the
// supervising process closes it or goes away, and the supervising process sees the window go the
// same way. An "id" is a number the window chooses, unique among its calls in flight.

namespace reduri {

// Raised whenever a message changes its members or its meaning, or a command the page calls does.
inline constexpr int kWindowProtocol = 1;

}  // namespace reduri
