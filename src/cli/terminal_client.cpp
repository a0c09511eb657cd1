/*
 * Carries out one terminal command through the dispatcher and writes the result to the terminal
 * that asked. begin() fetches the runtimes, with_profiles() resolves the words and picks the
 * verb's method, and the work goes on in callbacks until finish() gives the exit status. call()
 * moves each dispatcher answer to the terminal's thread, so the members need no lock as long as
 * begin() and caller_gone() run there too. The callbacks hold a shared pointer to the client,
 * which keeps it alive while an answer or a timer is outstanding.
 */
#include "cli/terminal_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/terminal_text.h"

namespace reduri {

namespace {

constexpr std::chrono::milliseconds kFollowInterval{500};

// "rt_" and eight letters or digits, as the window's editor makes them.
std::string new_id() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  // 0 to 35 are the indexes of the 36 characters; 36 would pick the string's terminating null.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string id = "rt_";
  for (int i = 0; i < 8; ++i) id += kAlphabet[pick(random)];
  return id;
}

std::string dropped_line(std::uint64_t dropped) {
  return fmt::format("\u2026 {} line{} dropped\n", dropped, dropped == 1 ? "" : "s");
}

}  // namespace

// One object serves one command. A shared_ptr has to own it before begin() runs, because
// shared_from_this() throws otherwise; so the constructor starts nothing and
// serve_terminal_command calls begin() afterwards.
class TerminalClient : public std::enable_shared_from_this<TerminalClient> {
 public:
  TerminalClient(const Dispatcher& dispatcher, CommandLine line, std::shared_ptr<Terminal> terminal)
      : dispatcher_(dispatcher), line_(std::move(line)), terminal_(std::move(terminal)) {}

  void begin() {
    call("list_runtimes", Json::object(), [self = shared_from_this()](Json profiles) { self->with_profiles(std::move(profiles)); });
  }

  // Sets finished_, so call() drops the answers still on their way and follow() stops at its next
  // tick. A command already dispatched is not recalled.
  void caller_gone() { finish(0); }

 private:
  using Then = std::function<void(Json)>;
  using Failed = std::function<void(const std::string&)>;

  // Calls a command; its answer goes to `then` on the terminal's thread, its error to `failed`
  // (by default: the command ends with status 1). Nothing runs once the command has finished.
  void call(const char* command, Json args, Then then, Failed failed = {}) {
    auto self = shared_from_this();
    dispatcher_.dispatch(command, args, [self, then = std::move(then), failed = std::move(failed)](Result<Json> result) {
      // post() is the one Terminal method open to any thread, so the client's changing state is
      // touched only inside the posted work.
      self->terminal_->post([self, then, failed, result = std::move(result)] {
        // An answer can arrive after the command has ended, for instance when the caller has gone;
        // writing then would break the rule that nothing follows finish().
        if (self->finished_) return;
        if (result) return then(*result);
        if (failed) return failed(result.error());
        self->error(result.error());
        self->finish(1);
      });
    });
  }

  void out(const std::string& text) { terminal_->out(text); }
  void error(const std::string& text) { terminal_->err(fmt::format("vornako-reduri: {}\n", text)); }
  void print_json(const Json& value) { out(value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"); }

  void finish(int status) {
    // The first status wins; a later call, such as caller_gone() after a normal end, does nothing.
    if (finished_) return;
    finished_ = true;
    terminal_->finish(status);
  }

  void with_profiles(Json profiles) {
    profiles_ = std::move(profiles);
    if (line_.verb == Verb::list || (line_.verb == Verb::status && line_.runtimes.empty())) return show_all();
    if (line_.verb == Verb::add) return add();
    if (line_.verb == Verb::quit) return quit();
    if (line_.all) targets_.assign(profiles_.begin(), profiles_.end());
    // All words are resolved before anything is done, so `start a b typo` reports the typo and
    // starts neither a nor b. A runtime named twice is in targets_ twice.
    for (const auto& word : line_.runtimes) {
      auto found = find_runtime(profiles_, word);
      if (!found) {
        error(found.error());
        return finish(1);
      }
      targets_.push_back(std::move(*found));
    }
    switch (line_.verb) {
      case Verb::status:
        return show_one();
      case Verb::start:
      case Verb::stop:
      case Verb::restart:
        return control_next();
      case Verb::logs:
        return show_logs();
      case Verb::check:
        return check();
      case Verb::limit:
        return limit();
      case Verb::confine:
        return confine();
      default:
        error("this command is not served here");
        return finish(2);
    }
  }

  std::string id_of(std::size_t i) const { return targets_[i].value("id", ""); }
  std::string name_of(std::size_t i) const { return targets_[i].value("name", ""); }
  bool colour() const { return terminal_->colour(); }

  void show_all() {
    call("runtime_status", Json::object(), [self = shared_from_this()](Json statuses) {
      if (self->line_.json) {
        self->print_json(joined_runtimes(self->profiles_, statuses));
      } else {
        self->out(runtime_table(self->profiles_, statuses, self->colour()));
      }
      self->finish(0);
    });
  }

  // Up to four calls, each made from the callback of the one before, which keeps the printed parts
  // in order. An error on the way ends the command with status 1 after the parts already written.
  // With --json the status alone is printed and the other calls are not made.
  void show_one() {
    call("runtime_status", Json::object(), [self = shared_from_this()](Json statuses) {
      const std::string id = self->id_of(0);
      if (self->line_.json) {
        self->print_json(status_of_runtime(statuses, id));
        return self->finish(0);
      }
      self->out(runtime_table(Json::array({self->targets_.front()}), statuses, self->colour()));
      self->call("runtime_limits", Json{{"id", id}}, [self, id](Json limits) {
        if (!limits["limits"].empty()) self->out(limit_lines(limits));
        self->call("runtime_confinement", Json{{"id", id}}, [self, id](Json confinement) {
          self->out(confinement_lines(confinement));
          self->call("runtime_last_check", Json{{"id", id}}, [self](Json last) {
            if (!last.is_null()) self->out(readiness_summary(last["checks"], age_of(last["at"].get<std::int64_t>()), self->colour()));
            self->finish(0);
          });
        });
      });
    });
  }

  static std::chrono::seconds age_of(std::int64_t at_ms) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - std::chrono::milliseconds(at_ms));
    // A time ahead of the clock, as after the clock was set back, would give a negative age; it
    // becomes 0.
    return std::max(ago, std::chrono::seconds(0));
  }

  void check() {
    call("runtime_doctor", Json{{"id", id_of(0)}}, [self = shared_from_this()](Json checks) {
      self->line_.json ? self->print_json(checks) : self->out(check_lines(checks, self->colour()));
      self->finish(0);
    });
  }

  // Without options it shows the limits; with them it changes them, for the runtime's next start.
  void limit() {
    Json args{{"id", id_of(0)}};
    // The name is the key, so `--cpus 1 --cpus 2` sends only the 2, and limits that were not given
    // are left out of the request.
    for (const auto& option : line_.limits) args[option.name] = limit_value(option);
    const char* command = line_.limits.empty() ? "runtime_limits" : "set_runtime_limits";
    call(command, std::move(args), [self = shared_from_this()](Json answer) {
      self->line_.json ? self->print_json(answer) : self->out(limit_lines(answer));
      self->finish(0);
    });
  }

  // Without more it shows the confinement; with on, off, --allow or --disallow it changes it.
  void confine() {
    Json args{{"id", id_of(0)}};
    // Tests whether a value was given, not what it is: `off` has to send on = false, while no word
    // leaves the key out.
    if (line_.confine_on) args["on"] = *line_.confine_on;
    if (!line_.allow.empty()) args["allow"] = line_.allow;
    if (!line_.disallow.empty()) args["disallow"] = line_.disallow;
    // args holds only the id when no change was asked for, so a size of 1 picks the command that
    // reads.
    const char* command = args.size() == 1 ? "runtime_confinement" : "set_runtime_confinement";
    call(command, std::move(args), [self = shared_from_this()](Json answer) {
      self->line_.json ? self->print_json(answer) : self->out(confinement_lines(answer));
      self->finish(0);
    });
  }

  // Checked by the parser already (command_line.h).
  static Json limit_value(const LimitOption& option) {
    // Null stands for `none`. Memory keeps its text, such as `4G`, while cpus and tasks become
    // JSON numbers: `1.5` is sent as 1.5 and `512` as 512.
    if (!option.value) return nullptr;
    if (option.name == "memory") return *option.value;
    if (option.name == "cpus") return std::strtod(option.value->c_str(), nullptr);
    return std::strtoull(option.value->c_str(), nullptr, 10);
  }

  void add() {
    call("parse_connect_code", Json{{"code", line_.text}}, [self = shared_from_this()](Json payload) {
      Json rt = runtime_from_code(payload, new_id());
      // Copied out for the message, which is written only after save_runtime has answered.
      const std::string name = rt["name"].get<std::string>(), id = rt["id"].get<std::string>();
      self->call("save_runtime", Json{{"rt", rt}, {"credential", payload.value("credential", "")}}, [self, name, id](Json) {
        self->out(fmt::format("added {} ({})\n", name, id));
        self->finish(0);
      });
    });
  }

  // The application answers, then quits; it asks nothing first.
  void quit() {
    call("quit_app", Json{{"when", "now"}}, [self = shared_from_this()](Json) {
      self->out("quitting: every agent stops\n");
      self->finish(0);
    });
  }

  // start, stop and restart, one runtime after another; a failure is reported and the rest go on.
  void control_next() {
    // Handles one target per call and is called again from that target's callback. With a, b and c
    // where b fails to start, it prints `started a`, an error for b and `started c`, then ends
    // with status 1. An empty list, as from --all with no runtimes, ends at once with 0.
    if (next_target_ == targets_.size()) return finish(status_);
    const std::size_t i = next_target_++;
    // Makes the callback for a verb's last step. `what` is kept as a bare pointer, so it has to be
    // a string literal or live as long as the callback.
    auto done = [self = shared_from_this(), i](const char* what) {
      return [self, i, what](Json) {
        self->out(fmt::format("{} {}\n", what, self->name_of(i)));
        self->control_next();
      };
    };
    if (line_.verb == Verb::start) return control("start_runtime", i, done("started"));
    if (line_.verb == Verb::stop && line_.after_job) return stop_after_job(i);
    if (line_.verb == Verb::stop) return control("stop_runtime", i, done("stopped"));
    // The start hangs on the stop's success: if the stop fails, control() reports it and goes to
    // the next target without a start.
    control("stop_runtime", i, [self = shared_from_this(), i, done](Json) { self->control("start_runtime", i, done("restarted")); });
  }

  // An idle agent stops at once; one at work says that it stops once its job has ended.
  void stop_after_job(std::size_t i) {
    control("stop_runtime", i, [self = shared_from_this(), i](Json) {
      self->call("runtime_status", Json::object(), [self, i](Json statuses) {
        // The stop's own answer is not looked at; a fresh status tells whether the agent still
        // waits for its job. A missing flag or runtime counts as stopped.
        bool waits = std::ranges::any_of(statuses, [&](const Json& status) {
          return status.value("id", "") == self->id_of(i) && status.value("stopping_after_job", false);
        });
        self->out(waits ? fmt::format("stopping {} after its current job\n", self->name_of(i))
                        : fmt::format("stopped {}\n", self->name_of(i)));
        self->control_next();
      });
    }, Json{{"after_job", true}});
  }

  // Gives call() a failure handler in place of the default that ends the whole command, so the
  // remaining targets still get their turn. `more` holds extra arguments, to which the id is
  // added.
  void control(const char* command, std::size_t i, Then then, Json more = Json::object()) {
    Json args = std::move(more);
    args["id"] = id_of(i);
    call(command, std::move(args), std::move(then), [self = shared_from_this(), i](const std::string& failure) {
      self->error(fmt::format("{}: {}", self->name_of(i), failure));
      self->status_ = 1;
      self->control_next();
    });
  }

  void show_logs() {
    call("runtime_log_since", Json{{"id", id_of(0)}, {"after", 0}}, [self = shared_from_this()](Json since) {
      const Json& lines = since["lines"];
      // -n may ask for more than is kept: of 200 lines, `-n 50` prints the last 50, `-n 500` all
      // 200 and `-n 0` none. Without the min, the iterator below would step before the first line.
      const std::size_t keep = std::min(self->line_.last_lines.value_or(lines.size()), lines.size());
      self->print_lines(Json(lines.end() - static_cast<std::ptrdiff_t>(keep), lines.end()));
      // The first poll goes on from here, so lines left out by -n are not printed later either.
      self->after_ = since["next"].get<std::uint64_t>();
      self->log_ = since.value("log", std::uint64_t{0});
      if (!self->line_.follow) return self->finish(0);
      self->terminal_->after(kFollowInterval, [self] { self->follow(); });
    });
  }

  // One poll of the lines after the last seen. A runtime that was removed ends the command; a log
  // that started over (the runtime was started again) is said so and read from its beginning.
  void follow() {
    // Timers do not pass through call(), so they need this check of their own.
    if (finished_) return;
    call("list_runtimes", Json::object(), [self = shared_from_this()](Json profiles) {
      // Compared by id, so a runtime that was renamed meanwhile is still followed.
      const bool removed = std::ranges::none_of(profiles, [&](const Json& p) { return p.value("id", "") == self->id_of(0); });
      if (removed) {
        self->error(fmt::format("{} was removed", self->name_of(0)));
        return self->finish(1);
      }
      self->poll_log();
    });
  }

  void poll_log() {
    call("runtime_log_since", Json{{"id", id_of(0)}, {"after", after_}}, [self = shared_from_this()](Json since) {
      const auto log = since.value("log", std::uint64_t{0});
      if (log != 0 && log != self->log_) {
        // With neither a log nor a position known, this is the first log seen and is adopted
        // without a word. Otherwise a new log has taken over, and a position in the old one means
        // nothing in it, so reading begins again at 0.
        const bool first = self->log_ == 0 && self->after_ == 0;
        // Set before polling again; otherwise the next answer would look like another restart,
        // without end.
        self->log_ = log;
        if (!first) {
          self->after_ = 0;
          // With --json such remarks go to the error output, so standard output holds JSON arrays
          // alone.
          self->line_.json ? self->terminal_->err("restarted\n") : self->out("restarted\n");
          return self->poll_log();
        }
      }
      if (const auto dropped = since["dropped"].get<std::uint64_t>(); dropped > 0) {
        self->line_.json ? self->terminal_->err(dropped_line(dropped)) : self->out(dropped_line(dropped));
      }
      self->print_lines(since["lines"]);
      self->after_ = since["next"].get<std::uint64_t>();
      // The timer is set only once this answer has been printed, so polls do not overlap however
      // slow an answer is.
      self->terminal_->after(kFollowInterval, [self] { self->follow(); });
    });
  }

  void print_lines(const Json& lines) {
    if (line_.json) {
      Json texts = Json::array();
      for (const auto& l : lines) texts.push_back(l["text"]);
      // A single request prints `[]` when there are no lines, so its reader still gets an answer;
      // with -f an empty batch is left out.
      if (!texts.empty() || !line_.follow) print_json(texts);
      return;
    }
    std::string text;
    for (const auto& l : lines) {
      const auto& line = l["text"].get_ref<const std::string&>();
      text += (terminal_->is_terminal() ? escape_controls(line) : line) + "\n";
    }
    if (!text.empty()) out(text);
  }

  // Held by reference: the dispatcher has to outlive the client and its outstanding callbacks.
  const Dispatcher& dispatcher_;
  CommandLine line_;
  std::shared_ptr<Terminal> terminal_;
  Json profiles_;
  // id_of and name_of index this unchecked. The verbs that use index 0 have at least one RUNTIME
  // word, by the parser's minimum or, for status, by the test in with_profiles.
  std::vector<Json> targets_;
  std::size_t next_target_ = 0;
  // The exit status of start, stop and restart; one failure makes it 1 and later successes do not
  // clear it.
  int status_ = 0;
  std::uint64_t after_ = 0;  // logs -f: the `next` of the last answer
  std::uint64_t log_ = 0;    // logs -f: the `log` it came from
  bool finished_ = false;
};

// The returned pointer is what caller_gone needs. Dropping it does not end the command, since
// outstanding callbacks hold the client too.
std::shared_ptr<TerminalClient> serve_terminal_command(const Dispatcher& dispatcher, const CommandLine& line,
                                                       std::shared_ptr<Terminal> terminal) {
  auto client = std::make_shared<TerminalClient>(dispatcher, line, std::move(terminal));
  client->begin();
  return client;
}

void caller_gone(TerminalClient& client) { client.caller_gone(); }

}  // namespace reduri
