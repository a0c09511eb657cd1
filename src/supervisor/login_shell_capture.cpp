#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "os/child.h"
#include "os/path_search.h"
#include "os/pipe.h"
#include "os/process_start.h"
#include "supervisor/shell_env.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every value is framed by \001 on both sides, so whatever the start-up files print around it
// lands in pieces of its own and is ignored.
constexpr const char* kCaptureScript =
    R"sh(sa="$(pyenv which tarvel-agent 2>/dev/null || command -v tarvel-agent 2>/dev/null || true)"; )sh"
    R"sh(command printf '\001PATH=%s\001XAI_API_KEY=%s\001OPENAI_API_KEY=%s\001ANTHROPIC_API_KEY=%s\001AGENT_BIN=%s\001' "$PATH" "$XAI_API_KEY" "$OPENAI_API_KEY" "$ANTHROPIC_API_KEY" "$sa")sh";

// Where a bare shell name is looked for: our own PATH, else the usual system folders.
std::string shell_search_path() { return own_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin"); }

enum class Slice { data, idle, end };

// Reads what arrives within `slice`.
Slice read_slice(const UniqueFd& fd, std::string& into, std::chrono::milliseconds slice) {
  pollfd entry{fd.get(), POLLIN, 0};
  int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
  if (ready < 0) return errno == EINTR ? Slice::idle : Slice::end;
  if (ready == 0) return Slice::idle;
  std::array<char, 8192> buffer{};
  ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n < 0) return errno == EINTR ? Slice::idle : Slice::end;
  into.append(buffer.data(), static_cast<std::size_t>(n));
  return n > 0 ? Slice::data : Slice::end;
}

// The shell's output until it has exited and its output is drained, or until `deadline`. What
// the shell started and left holding the output does not hold the capture: its group is ended.
std::optional<std::string> run_shell(const std::string& shell, Clock::time_point deadline) {
  auto program = find_program(shell, shell_search_path());
  auto out = make_pipe();
  auto null = open_null();
  if (!program || !out || !null) return std::nullopt;
  auto pid = start_process({.path = *program,
                            .argv = {shell, "-ilc", kCaptureScript},
                            .env = std::nullopt,
                            .cwd = "/",
                            .stdin_fd = null->get(),
                            .stdout_fd = out->write_end.get(),
                            .stderr_fd = null->get(),
                            .new_group = true});
  if (!pid) return std::nullopt;
  Child child(*pid);  // its destructor kills the group and reaps the shell
  out->write_end.reset();
  std::string output;
  bool answered = false;
  while (!answered && Clock::now() < deadline) {
    // Once the shell has exited its answer is complete when the pipe is empty, even if something
    // it started still holds the pipe open.
    bool exited = child.poll() != ChildPoll::running;
    Slice got = read_slice(out->read_end, output, exited ? 0ms : 50ms);
    answered = got == Slice::end || (exited && got == Slice::idle);
  }
  child.signal_group(SIGKILL);
  child.wait();
  if (!answered) return std::nullopt;
  return output;
}

}  // namespace

std::optional<Capture> login_shell_capture(const std::string& shell, std::chrono::milliseconds wait) {
  auto output = run_shell(shell, Clock::now() + wait);
  if (!output) return std::nullopt;
  return parse_capture(*output);
}

}  // namespace reduri
