/*
 * Runs an agent program with `--version` and picks a version out of text. The text is cut into
 * words at white space, each word into pieces at its dots, and the first word that gives three
 * numbers wins. The two public functions share no state; the empty text of a run that hit its
 * limit parses to no version.
 */
#include "app/agent_version.h"

#include <charconv>
#include <vector>

#include <utf8cpp/utf8.h>

#include "core/text.h"
#include "os/environment.h"
#include "os/helper_program.h"

namespace reduri {

namespace {

using Clock = std::chrono::steady_clock;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The numbers of the dot-separated pieces that start with digits and fit 32 bits.
std::vector<std::uint32_t> piece_numbers(std::string_view word) {
  // from_chars stops at the first character that is no digit, so "0.1.17-rc.2" gives 0, 1, 17 and
  // 2. A piece without leading digits or too large is skipped, and the pieces after it still
  // count.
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

}  // namespace

std::optional<AgentVersion> parse_agent_version(std::string_view text) {
  // unchecked::next does not validate what it decodes, so the text must be repaired before the
  // walk.
  std::string valid = to_valid_utf8(text);
  auto it = valid.begin();
  auto word_start = it;
  while (true) {
    // Kept before decoding moves on, so that the word ends ahead of the white space.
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
  auto output = run_helper({.path = program,
                            .argv = {program, "--version"},
                            .env = version_env(search_path),
                            .cwd = std::nullopt,
                            .keep_stderr = true},
                           Clock::now() + limit);
  if (!output) return std::nullopt;
  if (!output->finished) return std::string();
  // Each stream is repaired alone, so a character cut off at the end of the first cannot join
  // bytes of the second.
  return to_valid_utf8(output->out) + to_valid_utf8(output->err);
}

}  // namespace reduri
