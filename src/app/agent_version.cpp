#include "app/agent_version.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

#include <utf8cpp/utf8.h>

#include "core/text.h"
#include "os/child.h"
#include "os/environment.h"
#include "os/pipe.h"
#include "os/process_start.h"

namespace reduri {

namespace {

using Clock = std::chrono::steady_clock;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The numbers of the dot-separated pieces that start with digits and fit 32 bits.
std::vector<std::uint32_t> piece_numbers(std::string_view word) {
  std::vector<std::uint32_t> numbers;
  while (true) {
    auto dot = word.find('.');
    std::string_view piece = word.substr(0, dot);
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (error == std::errc() && end != piece.data()) numbers.push_back(number);
    if (dot == std::string_view::npos) return numbers;
    word.remove_prefix(dot + 1);
  }
}

std::optional<AgentVersion> word_version(std::string_view word) {
  if (word.empty() || !is_digit(word.front())) return std::nullopt;
  auto numbers = piece_numbers(word);
  if (numbers.size() < 3) return std::nullopt;
  return AgentVersion{numbers[0], numbers[1], numbers[2]};
}

// Our environment with PATH replaced.
std::vector<std::string> version_env(const std::string& search_path) {
  EnvMap env = environment_snapshot();
  env.insert_or_assign("PATH", search_path);
  return environment_entries(env);
}

// True when the child exited (and was reaped) before `deadline`.
bool exits_by(Child& child, Clock::time_point deadline) {
  while (child.poll() == ChildPoll::running) {
    if (Clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 10);
  }
  child.wait();
  return true;
}

// Appends what one read returns; false at the end of the stream or on an error.
bool read_some(int fd, std::string& into) {
  std::array<char, 4096> buffer{};
  ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  into.append(buffer.data(), static_cast<std::size_t>(n));
  return n > 0;
}

// Reads both streams until each has ended; false when `deadline` comes first.
bool collect(const Pipe& out, const Pipe& err, std::array<std::string, 2>& text, Clock::time_point deadline) {
  std::array<pollfd, 2> fds{{{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (read_some(fds[i].fd, text[i])) continue;
      fds[i].fd = -1;
      --open;
    }
  }
  return true;
}

}  // namespace

std::optional<AgentVersion> parse_agent_version(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  auto it = valid.begin();
  auto word_start = it;
  while (true) {
    auto here = it;
    bool at_end = it == valid.end();
    if (at_end || is_white_space(utf8::unchecked::next(it))) {
      if (auto version = word_version(std::string_view(word_start, here))) return version;
      if (at_end) return std::nullopt;
      word_start = it;
    }
  }
}

std::optional<std::string> agent_version_output(const std::string& program, const std::string& search_path,
                                                std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  auto out = make_pipe();
  auto err = make_pipe();
  auto null = open_null();
  if (!out || !err || !null) return std::nullopt;
  auto pid = start_process({.path = program,
                            .argv = {program, "--version"},
                            .env = version_env(search_path),
                            .cwd = std::nullopt,
                            .stdin_fd = null->get(),
                            .stdout_fd = out->write_end.get(),
                            .stderr_fd = err->write_end.get(),
                            .new_group = true});
  if (!pid) return std::nullopt;
  Child child(*pid);  // on a time-out its destructor kills the group and reaps it
  out->write_end.reset();
  err->write_end.reset();
  std::array<std::string, 2> text;
  if (!collect(*out, *err, text, deadline) || !exits_by(child, deadline)) return std::string();
  return to_valid_utf8(text[0]) + to_valid_utf8(text[1]);
}

}  // namespace reduri
