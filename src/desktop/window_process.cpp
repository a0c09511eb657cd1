/*
 * Runs the window program at the far end of a socket pair and decides what its messages, silence
 * and exit mean. present() picks the display, ends a window that is on another one, starts a
 * process if no connection is open, then sends the request and a ping. Messages return through
 * on_message() and exits through on_exited(). One timer ends a window left hidden, another finds
 * one that stopped answering. end() clears channel_ before the exit is reported, and exited()
 * reads that as an end on purpose.
 */
#include "desktop/window_process.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/product.h"
#include "link/window_exit.h"
#include "os/environment.h"
#include "os/owned_children.h"
#include "os/signals.h"
#include "desktop/window_calls.h"
#include "link/header_members.h"
#include "link/window_protocol.h"

namespace reduri {

namespace {

constexpr char kWindowProgram[] = "vornako-reduri-window";
constexpr int kConnectionFd = 3;
constexpr char kNoDisplay[] = "The window cannot be shown: no display is known. Start vornako-reduri on the desktop to open it.";

// Ours, with the display's variables in place of our own, and without a launch's own startup id
// or activation token, which each present() hands over.
EnvMap window_environment(const DisplayEnv& display) {
  EnvMap env = environment_snapshot();
  // Erased even where the new display sets nothing in their place: if ours has DISPLAY and the
  // display asked for brings just WAYLAND_DISPLAY, the window must not see our DISPLAY.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "GDK_BACKEND", "DESKTOP_STARTUP_ID",
                           "XDG_ACTIVATION_TOKEN"}) {
    env.erase(name);
  }
  for (const auto& [name, value] : display.variables) env[name] = value;
  return env;
}

// What the wait for one window process's exit carries to its end.
struct Waiting {
  WindowProcess* self;
  // Kept here because GLib gives no identifier for a process it has reaped.
  pid_t pid;
};

pid_t pid_of(GSubprocess* process) {
  const char* id = g_subprocess_get_identifier(process);
  return id != nullptr ? static_cast<pid_t>(std::atoi(id)) : 0;
}

std::string how_it_ended(GSubprocess* process) {
  // This is asked first, as there is an exit status only for a process that was not killed by a
  // signal.
  if (g_subprocess_get_if_signaled(process)) {
    const int signal = g_subprocess_get_term_sig(process);
    return fmt::format("was killed by signal {} ({})", signal, strsignal(signal));
  }
  const int status = g_subprocess_get_exit_status(process);
  return status == 0 ? std::string("ended") : fmt::format("exited with status {}", status);
}

// True once `pid` has exited (or was reaped already); the zombie is left to GLib, which reaps it.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  // While the process still runs, waitid succeeds with WNOHANG and si_pid is 0, so this is false.
  return info.si_pid == pid;
}

// Blocks the calling thread, looking every 10 ms. Past the limit it kills the process and returns
// without waiting for that exit.
void wait_for_exit(GSubprocess* process, pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_exited(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      g_subprocess_force_exit(process);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string window_program_path() {
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  g_autofree char* dir = g_path_get_dirname(self != nullptr ? self : ".");
  g_autofree char* beside = g_build_filename(dir, kWindowProgram, nullptr);
  // A program beside ours wins over the installed one. The installed path is returned unchecked,
  // so a missing program shows up as a failed spawn in start().
  if (g_file_test(beside, G_FILE_TEST_IS_EXECUTABLE)) return beside;
  g_autofree char* installed = g_build_filename(dir, REDURI_LIBEXEC_FROM_BIN, kWindowProgram, nullptr);
  return installed;
}

WindowProcess::WindowProcess(Notifier& notifier, WindowProcessOptions options)
    : notifier_(notifier), options_(std::move(options)), cancel_waits_(g_cancellable_new()) {}

WindowProcess::~WindowProcess() {
  // The pending waits carry a bare pointer to this object. Cancelled, they finish with an error
  // and on_exited() leaves that pointer alone.
  g_cancellable_cancel(cancel_waits_.get());
  close();
}

void WindowProcess::close() {
  // Closing the connection is what tells the process to leave, so it has to come before the wait.
  end();
  if (!process_) return;
  const pid_t pid = pid_of(process_.get());
  if (pid == 0) return;  // reaped already
  wait_for_exit(process_.get(), pid, kQuitWait);
  // Helpers get no grace period here: those still alive are sent SIGTERM at once.
  if (reap_group_members(pid)) signal_group(pid, SIGTERM);
}

void WindowProcess::serve(const Dispatcher& dispatcher) {
  dispatcher_ = &dispatcher;
  // A window started before there was a dispatcher has its socket kept in unserved_; it gets its
  // connection and hello now.
  if (unserved_.get() >= 0) open_connection(std::move(unserved_));
}

bool WindowProcess::present(const ShowRequest& request) {
  const auto display = display_for(request);
  if (!display) {
    notifier_.notify(kProductName, kNoDisplay);
    return false;
  }
  if (channel_ && channel_->open() && !display->same_as(window_display_)) {
    std::fprintf(stderr, "window: asked for on %s; the window on %s makes way\n", display->name().c_str(),
                 window_display_.name().c_str());
    // This closes the channel, so the check below starts a new process on the new display.
    end();
  }
  if ((!channel_ || !channel_->open()) && !start(*display)) return false;
  // A keep-alive still running from the last hide would otherwise ask the window to end while it
  // is shown.
  disarm_keep_alive();
  shown_ = true;
  // A token in the request wins and leaves the provided one for a later show; otherwise the
  // provided one is spent here, so it is not used twice.
  const std::string token = request.token.empty() ? std::exchange(provided_token_, {}) : request.token;
  (void)channel_->send(Json{{"type", "present"}, {"time", startup_time(token)}, {"token", token}});
  // Sent right behind the request, so a stuck window is found out when the person asks for it.
  ping_now();
  return true;
}

void WindowProcess::provide_activation_token(std::string token) { provided_token_ = std::move(token); }

void WindowProcess::start_hidden() {
  // A socket waiting for serve() counts as a window already started. shown_ stays false here, so
  // if the new process dies it is not started again by itself.
  if ((!channel_ || !channel_->open()) && unserved_.get() < 0) {
    if (auto display = display_for({})) start(*display);
  }
}

std::optional<DisplayEnv> WindowProcess::display_for(const ShowRequest& request) {
  // The last display asked for is remembered, so a later request without one goes there too; our
  // own is used while none is remembered.
  if (request.display && !request.display->empty()) asked_display_ = *request.display;
  if (asked_display_) return asked_display_;
  auto own = own_display();
  if (own.empty()) return std::nullopt;
  return own;
}

void WindowProcess::open_connect_link(const std::string& code) {
  // A window with an open connection just gets the message and is not presented again.
  if (!channel_ || !channel_->open()) present();
  if (channel_) (void)channel_->send(Json{{"type", "open_link"}, {"code", code}});
}

void WindowProcess::open_logs(const std::string& id) {
  if (!channel_ || !channel_->open()) present();
  if (channel_) (void)channel_->send(Json{{"type", "open_logs"}, {"id", id}});
}

void WindowProcess::show_about() {
  present();
  if (channel_) (void)channel_->send(Json{{"type", "about"}});
}

bool WindowProcess::ask_quit(std::size_t executing) {
  if (!present() || !channel_->send(Json{{"type", "ask_quit"}, {"executing", executing}})) return false;
  quit_asked_ = true;
  // present() may have left a ping waiting, and ping_now() would then send none. If that was ping
  // 7, the question is followed by ping 8: pong 7 no longer matches, and pong 8 clears
  // quit_asked_.
  awaiting_pong_ = false;  // the ping after the question tells whether the window took it
  ping_now();
  return true;
}

bool WindowProcess::start(const DisplayEnv& display) {
  int ends[2];
  // Close-on-exec keeps our end out of the child. With a copy of it there, closing ours would not
  // end the connection.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    std::fprintf(stderr, "window: cannot make its connection: %s\n", std::strerror(errno));
    return false;
  }
  UniqueFd ours(ends[0]);
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  // Our environment on the display asked for.
  const auto entries = environment_entries(window_environment(display));
  std::vector<const char*> environment;
  for (const auto& entry : entries) environment.push_back(entry.c_str());
  environment.push_back(nullptr);
  g_subprocess_launcher_set_environ(launcher, const_cast<char**>(environment.data()));
  // The launcher owns this end from here on and closes our copy when it is freed, also when the
  // spawn fails.
  g_subprocess_launcher_take_fd(launcher, ends[1], kConnectionFd);
  // Runs in the child between fork and exec, so it may make only async-signal-safe calls. It makes
  // the group's id equal to the window's pid, which close(), not_answering() and the leftovers
  // rely on.
  g_subprocess_launcher_set_child_setup(launcher, +[](gpointer) { ::setpgid(0, 0); }, nullptr, nullptr);
  const std::string program = window_program_path();
  std::vector<const char*> argv{program.c_str()};
  if (options_.automation) argv.push_back("--automation");
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  // GLib waits for it: the orphan reaper must leave it alone from the start.
  auto hold = OwnedChildren::process().hold();
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  if (process == nullptr) {
    std::fprintf(stderr, "window: cannot start %s: %s\n", program.c_str(), error->message);
    return false;
  }
  OwnedChildren::process().add(pid_of(process));
  // Held until the pid is listed: a child that exits at once could otherwise be met by the orphan
  // reaper as a stranger.
  hold.unlock();
  process_.reset(process);
  window_display_ = display;
  // Each started process gets its own wait, so one that end() let go is still reported after
  // process_ names its successor. on_exited() takes the Waiting back and frees it, cancelled or
  // not.
  g_subprocess_wait_async(process, cancel_waits_.get(), on_exited,
                          std::make_unique<Waiting>(Waiting{this, pid_of(process)}).release());
  if (dispatcher_ != nullptr) {
    open_connection(std::move(ours));
  } else {
    unserved_ = std::move(ours);
  }
  return true;
}

void WindowProcess::open_connection(UniqueFd socket) {
  // A closed connection needs no handling of its own, since the end of the window is acted on when
  // the process exits.
  channel_ = std::make_shared<Channel>(std::move(socket), "window connection",
                                       Channel::Handlers{.on_message = [this](Message m) { on_message(m); },
                                                         .on_closed = [](const std::string&) {}},
                                       ChannelLimits{.incoming = kMaxCallFrame, .outgoing = kMaxFrame});
  (void)channel_->send(Json{{"type", "hello"}, {"protocol", kWindowProtocol}});
}

// Closing the connection ends the window process; it is reaped when it has exited.
void WindowProcess::end() {
  disarm_keep_alive();
  stop_pinging();
  quit_asked_ = false;
  other_protocol_ = false;
  shown_ = false;
  unserved_.reset();
  // process_ is kept: close() still waits for it, and exited() compares against it.
  channel_.reset();
}

void WindowProcess::on_message(const Message& message) {
  if (serve_window_call(message, *dispatcher_, notifier_, channel_)) return;
  const std::string type = text_member(message.header, "type").value_or("");
  if (type == "hidden") {
    shown_ = false;
    // A hidden window is not pinged, except while a quit question is out: its pong is what shows
    // that the question arrived.
    if (!quit_asked_) stop_pinging();
    arm_keep_alive();
    if (options_.on_hidden) options_.on_hidden();
  } else if (type == "pong") {
    on_pong(message);
  } else if (type == "hello") {
    on_hello(message);
  } else if (type == "editing") {
    // The answer to the question the keep-alive asked; stale when the window was shown since.
    if (shown_ || keep_alive_source_ != 0) return;
    if (bool_member(message.header, "open").value_or(false)) {
      // Something is still being edited, so the window gets another full keep-alive period before
      // it is asked again.
      arm_keep_alive();
    } else {
      end();
    }
  } else if (type == "quit") {
    // Without a well-formed "ask", the user is asked: quitting at once is the step not taken back.
    if (options_.on_quit) options_.on_quit(bool_member(message.header, "ask").value_or(true));
  } else if (type == "action") {
    forward_action(message.header);
  } else {
    std::fprintf(stderr, "window connection: skipped a message of unknown type \"%s\"\n", type.c_str());
  }
}

void WindowProcess::forward_action(const Json& header) {
  const auto name = header.find("name");
  const auto target = header.find("target");
  // A missing target is fine and is passed on as null; one that is not a string spoils the whole
  // action.
  if (name == header.end() || !name->is_string() || (target != header.end() && !target->is_string())) {
    std::fprintf(stderr, "window connection: skipped a malformed action\n");
    return;
  }
  // Points into the message's header, so the callback must copy it to keep it.
  const std::string* parameter = target != header.end() ? target->get_ptr<const std::string*>() : nullptr;
  if (options_.on_action) options_.on_action(name->get<std::string>(), parameter);
}

void WindowProcess::on_exited(GObject* process, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
  g_autoptr(GError) error = nullptr;
  if (!g_subprocess_wait_finish(G_SUBPROCESS(process), result, &error)) return;  // cancelled: self is gone
  waiting->self->exited(G_SUBPROCESS(process), waiting->pid);
}

void WindowProcess::exited(GSubprocess* process, pid_t pid) {
  // This and the leftovers come before the check below because an earlier window's pid and helpers
  // need clearing as well.
  OwnedChildren::process().remove(pid);
  leftovers_.leader_reaped(pid);
  if (process != process_.get()) return;  // an earlier window, ended on purpose
  // The channel is null after end(), and also for a window not served yet; neither exit is
  // reported or followed by a restart.
  const bool wanted = channel_ != nullptr;
  const std::string how = how_it_ended(process);
  const bool display_lost = !g_subprocess_get_if_signaled(process) && g_subprocess_get_exit_status(process) == kExitDisplayLost;
  process_.reset();
  channel_.reset();
  if (!wanted) return;
  disarm_keep_alive();
  if (display_lost) return lost_display();
  // Cleared before present() sets it anew. A restart is drawn from the allowance just for a window
  // that was shown, so deaths while hidden do not use it up.
  const bool was_shown = std::exchange(shown_, false);
  if (!was_shown) {
    std::fprintf(stderr, "window: the window process %s; the next Show starts a new one\n", how.c_str());
  } else if (restarts_.take(std::chrono::steady_clock::now())) {
    std::fprintf(stderr, "window: the window process %s; starting it again\n", how.c_str());
    present();
  } else {
    std::fprintf(stderr, "window: the window process %s; not starting it again, it died %zu times this minute\n",
                 how.c_str(), kMaxRestarts);
  }
}

// The window went with its display: it is not shown again there, and a Show that carries no
// display of its own falls back to ours.
void WindowProcess::lost_display() {
  shown_ = false;
  std::fprintf(stderr, "window: the display %s went away; the next Show opens a new window\n",
               window_display_.name().c_str());
  // A different display asked for since then stays remembered.
  if (asked_display_ && asked_display_->same_as(window_display_)) asked_display_.reset();
}

void WindowProcess::arm_keep_alive() {
  disarm_keep_alive();
  // Under automation a hidden window is not ended by time.
  if (options_.automation) return;
  keep_alive_source_ = g_timeout_add(static_cast<guint>(options_.keep_alive.count()), on_keep_alive_over, this);
}

void WindowProcess::disarm_keep_alive() {
  if (keep_alive_source_ != 0) g_source_remove(std::exchange(keep_alive_source_, 0));
}

gboolean WindowProcess::on_keep_alive_over(gpointer data) {
  auto* self = static_cast<WindowProcess*>(data);
  // GLib removes this source on return, so disarm_keep_alive() must not remove it again. The 0
  // also lets on_message() accept the "editing" answer.
  self->keep_alive_source_ = 0;
  if (self->channel_) {
    (void)self->channel_->send(Json{{"type", "may_end"}});
    // A hidden window gets no regular pings, so this one finds a process too stuck to answer the
    // question.
    self->ping_now();
  }
  return G_SOURCE_REMOVE;
}

void WindowProcess::on_hello(const Message& message) {
  const auto protocol = count_member(message.header, "protocol");
  // A hello without a protocol number compares unequal and counts as another version.
  if (protocol == static_cast<std::uint64_t>(kWindowProtocol)) return;
  std::fprintf(stderr, "window: the window program speaks version %s of the connection, this process %d; "
               "it asks for a restart of the application\n",
               protocol ? std::to_string(*protocol).c_str() : "(none)", kWindowProtocol);
  // Such a window may not know pings, and its silence would get it killed; the flag holds them
  // back until end().
  other_protocol_ = true;
  stop_pinging();
}

// Sends a ping unless one is awaited already, and arms its deadline.
void WindowProcess::ping_now() {
  // One ping is out at a time, so a second request neither sends another nor extends the running
  // deadline.
  if (!channel_ || !channel_->open() || other_protocol_ || awaiting_pong_) return;
  stop_pinging();
  (void)channel_->send(Json{{"type", "ping"}, {"n", ++pings_sent_}});
  awaiting_pong_ = true;
  ping_source_ = g_timeout_add(static_cast<guint>(options_.answer_within.count()), on_ping_timer, this);
}

// Waits one answer_within after a pong before the next ping. If that is 10 s and a pong comes 2 s
// after its ping, the next ping goes at 12 s, and silence from then on reaches not_answering() at
// 22 s.
void WindowProcess::ping_later() {
  stop_pinging();
  if (!shown_ || other_protocol_) return;
  ping_source_ = g_timeout_add(static_cast<guint>(options_.answer_within.count()), on_ping_timer, this);
}

void WindowProcess::stop_pinging() {
  awaiting_pong_ = false;
  if (ping_source_ != 0) g_source_remove(std::exchange(ping_source_, 0));
}

void WindowProcess::on_pong(const Message& message) {
  if (!awaiting_pong_ || count_member(message.header, "n") != pings_sent_) return;  // an earlier ping's
  // The matching pong follows whatever was sent before its ping, so a quit question has been taken
  // in by now.
  quit_asked_ = false;
  ping_later();
}

gboolean WindowProcess::on_ping_timer(gpointer data) {
  auto* self = static_cast<WindowProcess*>(data);
  self->ping_source_ = 0;
  // One timer serves both purposes: with a pong awaited its firing is the missed deadline,
  // otherwise it is the pause before the next ping.
  if (self->awaiting_pong_) {
    self->not_answering();
  } else {
    self->ping_now();
  }
  return G_SOURCE_REMOVE;
}

// The window process (stopped, or its main loop stuck) would never go by itself on the closing of
// its connection: its group is killed while its leader is still ours to reap, so the id cannot
// belong to another process yet.
void WindowProcess::not_answering() {
  // Both flags are copied because end() below resets them.
  const bool was_shown = shown_;
  const bool quit_asked = quit_asked_;
  std::fprintf(stderr, "window: no answer from the window process for %lld ms; ending it\n",
               static_cast<long long>(options_.answer_within.count()));
  if (process_) {
    if (const pid_t pid = pid_of(process_.get()); pid != 0) signal_group(pid, SIGKILL);
  }
  // Has to come before present(), which would otherwise find the old channel open and send to the
  // killed process.
  end();
  // Draws on the same allowance as crashes do, so a window that keeps hanging is not started again
  // without limit.
  if (was_shown && restarts_.take(std::chrono::steady_clock::now())) present();
  if (options_.on_not_answering) options_.on_not_answering(quit_asked);
}

}  // namespace reduri
