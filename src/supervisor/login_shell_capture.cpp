#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "supervisor/child.h"
#include "supervisor/process_start.h"
#include "supervisor/shell_env.h"
#include "supervisor/unique_fd.h"

namespace reduri {

namespace {

// Every value is framed by \001 on both sides, so whatever the start-up files print around it
// lands in pieces of its own and is ignored.
constexpr const char* kCaptureScript =
    R"sh(sa="$(pyenv which tarvel-agent 2>/dev/null || command -v tarvel-agent 2>/dev/null || true)"; )sh"
    R"sh(command printf '\001PATH=%s\001XAI_API_KEY=%s\001OPENAI_API_KEY=%s\001ANTHROPIC_API_KEY=%s\001AGENT_BIN=%s\001' "$PATH" "$XAI_API_KEY" "$OPENAI_API_KEY" "$ANTHROPIC_API_KEY" "$sa")sh";

std::string read_all(const UniqueFd& fd) {
  std::string output;
  std::array<char, 8192> buffer{};
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return output;
    output.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The shell's standard output, or none when it cannot be started.
std::optional<std::string> run_shell(const std::string& shell) {
  std::array<int, 2> out{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(out[0]);
  UniqueFd write_end(out[1]);
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  auto pid = start_process({.path = shell,
                            .argv = {shell, "-ilc", kCaptureScript},
                            .env = std::nullopt,
                            .cwd = "/",
                            .stdin_fd = null.get(),
                            .stdout_fd = write_end.get(),
                            .stderr_fd = null.get(),
                            .new_group = true});
  if (!pid) return std::nullopt;
  Child child(*pid, 0);
  write_end.reset();
  std::string output = read_all(read_end);
  child.wait();
  return output;
}

}  // namespace

std::optional<Capture> login_shell_capture(const std::string& shell, std::chrono::milliseconds wait) {
  auto answer = std::make_shared<std::promise<std::optional<Capture>>>();
  auto future = answer->get_future();
  std::thread([shell, answer] {
    auto output = run_shell(shell);
    answer->set_value(output ? parse_capture(*output) : std::nullopt);
  }).detach();
  if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace reduri
