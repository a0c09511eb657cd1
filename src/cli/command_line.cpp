/*
 * Turns command-line words into one CommandLine request or a usage error, and builds the help text
 * from the same table. parse_command_line looks at the first word: help and version are settled at
 * once, a name found in kVerbs hands the rest to parse_verb, and other words go to parse_launch.
 * The table's counts and option letters drive the parsing, its synopsis and summary the help.
 * Option values are checked here, so code that reads the request can convert them without handling
 * errors again. No state is kept between calls.
 */
#include "cli/command_line.h"

#include <charconv>
#include <cstdlib>

#include "os/cgroup_limits.h"

#include <fmt/format.h>

namespace reduri {

namespace {

// parse_verb counts the words that are not options against min_args and max_args. A new verb needs
// its row here and, for a new option, a letter and a branch in parse_verb.
struct VerbInfo {
  const char* name;
  Verb verb;
  std::size_t min_args;
  std::size_t max_args;  // SIZE_MAX: any number
  const char* options;   // the option letters it takes: j(son) f(ollow) n(lines) F(ailed) s(ince) J(ob)
                         // a(fter-job) l(imits) A(ll runtimes, in place of RUNTIME words)
                         // c(onfine's --allow/--disallow)
  const char* synopsis;
  const char* summary;
};

// No count of words exceeds this, so the check against max_args cannot fail for start, stop and
// restart.
constexpr std::size_t kMany = SIZE_MAX;

// Letters differ by case: j is --json but J is --job, f is --follow but F is --failed, a is
// --after-job but A is --all. Names must be unique, since find_verb returns the first match, and
// the order of the rows is the order in the help.
constexpr VerbInfo kVerbs[] = {
    {"list", Verb::list, 0, 0, "j", "list [--json]", "the runtimes: name, id, engine, state, pid, restarts, activity"},
    {"status", Verb::status, 0, 1, "j", "status [RUNTIME] [--json]",
     "the same for one runtime, with its readiness of the last check if any"},
    {"start", Verb::start, 1, kMany, "", "start RUNTIME...", "start (or restart) each"},
    {"stop", Verb::stop, 1, kMany, "aA", "stop RUNTIME... | --all [--after-job]",
     "stop each (--all: every runtime); --after-job: once the job its agent works on has ended (within the job TTL)"},
    {"restart", Verb::restart, 1, kMany, "", "restart RUNTIME...", "stop then start each"},
    {"logs", Verb::logs, 1, 1, "jfnJ", "logs RUNTIME [-f] [-n N] [--job JOB] [--json]",
     "the last N lines (default all kept; -n is also --lines); -f, --follow prints new lines until interrupted; "
     "--job: one job's lines from the history"},
    {"check", Verb::check, 1, 1, "j", "check RUNTIME [--json]",
     "the readiness checks, one line each with \u2713 / \u2717 and the detail"},
    {"add", Verb::add, 1, 1, "", "add CODE", "add a runtime from a connect code"},
    {"history", Verb::history, 0, 1, "jFs", "history [RUNTIME] [--failed] [--since 2h] [--json]",
     "the jobs kept in the history, newest first (--since: s, m, h, d or w)"},
    {"search", Verb::search, 1, 2, "j", "search TEXT [RUNTIME] [--json]",
     "the newest kept lines holding every word of TEXT"},
    {"limit", Verb::limit, 1, 1, "jl", "limit RUNTIME [--memory SIZE] [--cpus N] [--tasks N] [--json]",
     "set the runtime's limits from its next start (none clears one, e.g. --memory none); without options, show them"},
    {"confine", Verb::confine, 1, 2, "jc", "confine RUNTIME [on|off] [--allow DIR]... [--disallow DIR]... [--json]",
     "let the runtime's agent write only in its workspace and the folders it needs, from its next start; --allow "
     "and --disallow add a folder to and take one from its Also writable list; without more, show it"},
    {"quit", Verb::quit, 0, 0, "", "quit", "quit the application now: every agent stops, whatever it is doing"},
};

// Part of the full help only; `confine --help` prints just the synopsis and summary. It is
// appended without going through fmt::format, so braces in it would need no doubling.
constexpr std::string_view kConfinementHelp =
    "Confinement (confine RUNTIME on): the kernel (Landlock) lets a confined agent and everything it starts\n"
    "write only in the runtime's workspace folder, the folders under Also writable, the temporary folder and\n"
    "/dev/shm, the cache folder (~/.cache), the state folders of the agent and the engines (~/.tarvel,\n"
    "~/.claude, ~/.codex, ~/.gemini) and the terminal devices; everything else can be read and run but not\n"
    "written, created, renamed or removed. Where the kernel offers it (Landlock ABI 6), the agent cannot\n"
    "signal or reach abstract sockets of processes outside its sandbox. A confined agent runs with no new\n"
    "privileges: sudo and other set-user-id programs fail in it.\n"
    "Claude rewrites ~/.claude.json by creating ~/.claude.json.tmp.* and ~/.claude.json.lock beside it and\n"
    "renaming: that cannot be allowed without the whole home folder. Set CLAUDE_CONFIG_DIR to a folder under\n"
    "Also writable, or add your home folder there (which gives up most of the protection).\n"
    "It guards against accidents and runaway engines, not a determined attacker: a confined agent can still\n"
    "ask other programs to act for it over the session bus (the user's service manager, this application's\n"
    "own commands).\n";

// Names match whole and by case, so `stat` finds nothing. The pointer is into kVerbs and stays
// valid for the whole run; null tells the callers that the word is no verb.
const VerbInfo* find_verb(std::string_view name) {
  for (const auto& info : kVerbs) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

bool takes(const VerbInfo& info, char option) { return std::string_view(info.options).find(option) != std::string_view::npos; }

CommandLine request(Verb verb, std::string text = {}) {
  CommandLine line;
  line.verb = verb;
  line.text = std::move(text);
  return line;
}

// For an unsigned type from_chars takes no sign, and an overflow comes back as an error. The end
// check refuses leftovers, so `50` gives 50 while `50x`, `-5` and an empty word fail. 0 passes
// here; parse_limit refuses it for --tasks itself.
Result<std::size_t> parse_count(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return fail(fmt::format("-n takes a number of lines, not `{}`", text));
  }
  return value;
}

// "90s", "15m", "2h", "3d", "1w".
Result<std::chrono::seconds> parse_since(std::string_view text) {
  // Signed, so from_chars accepts a minus and the range check below has to refuse it. The number
  // may run from 0 to 100000 whatever its unit.
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // What follows the digits is the unit: `15m` leaves `m` and gives 15 * 60 = 900 seconds. A bare
  // `15` leaves an empty unit, which matches none and fails, as does the rest `h30m` of `1h30m`.
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  constexpr std::pair<std::string_view, std::int64_t> kUnits[] = {
      {"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}, {"w", 604800}};
  if (error == std::errc() && end != text.data() && value >= 0 && value <= 100000) {
    for (const auto& [name, seconds] : kUnits) {
      if (unit == name) return std::chrono::seconds(value * seconds);
    }
  }
  return fail(fmt::format("--since takes a time like 90s, 15m, 2h, 3d or 1w, not `{}`", text));
}

// --memory 4G, --cpus 1.5, --tasks 512, or none for any of them.
Result<LimitOption> parse_limit(std::string_view option, const std::string& value) {
  // `--memory` becomes `memory`, which is later the key sent to the application. The caller passes
  // only words that is_limit_option accepts, so the last branch can take the name to be tasks.
  std::string name(option.substr(2));
  if (value == "none") return LimitOption{.name = name, .value = std::nullopt};
  if (name == "memory") {
    // The size is only checked; the text itself is kept, so `4G` travels on as `4G`.
    if (auto bytes = parse_memory_size(value); !bytes) return fail(bytes.error());
  } else if (name == "cpus") {
    char* end = nullptr;
    const double cores = std::strtod(value.c_str(), &end);
    // `end` must reach the terminating null, so `1.5x` is refused. `!(cores > 0)` also refuses the
    // NaN that strtod reads from `nan`; `cores <= 0` would be false for it and let it pass.
    if (value.empty() || *end != '\0' || !(cores > 0)) return fail(fmt::format("--cpus takes a number of cores above 0, not `{}`", value));
  } else {
    auto count = parse_count(value);
    if (!count || *count == 0) return fail(fmt::format("--tasks takes a number of processes above 0, not `{}`", value));
  }
  return LimitOption{.name = name, .value = value};
}

bool is_limit_option(std::string_view word) { return word == "--memory" || word == "--cpus" || word == "--tasks"; }

// Walks the words once, sorting them into options and `positional`, then applies the rules that
// need the whole line. An option counts only if the verb's row lists its letter; otherwise it
// falls through to the unknown option error, as in `start --json x`. Options and plain words may
// mix in any order. Repeating -n, --since or --job replaces the value, while limits and folders
// add up.
Result<CommandLine> parse_verb(const VerbInfo& info, std::span<const std::string> words) {
  CommandLine line = request(info.verb);
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Returns before the checks after the loop, so `logs --help` works without a RUNTIME. A bad
    // option ahead of it is still reported first.
    if (word == "--help" || word == "-h") return request(Verb::help, info.name);
    if (word == "--json" && takes(info, 'j')) {
      line.json = true;
    } else if (is_limit_option(word) && takes(info, 'l')) {
      // The value is the next word whatever it looks like, and `++i` steps over it so that the
      // loop does not read it again. This check keeps that index inside `words`; the other options
      // with a value follow the same pattern.
      if (i + 1 == words.size()) return fail(fmt::format("{} needs a value (or none)", word));
      auto limit = parse_limit(word, words[++i]);
      if (!limit) return fail(limit.error());
      line.limits.push_back(std::move(*limit));
    } else if (word == "--all" && takes(info, 'A')) {
      line.all = true;
    } else if ((word == "--allow" || word == "--disallow") && takes(info, 'c')) {
      if (i + 1 == words.size()) return fail(fmt::format("{} needs a folder", word));
      (word == "--allow" ? line.allow : line.disallow).push_back(words[++i]);
    } else if (word == "--after-job" && takes(info, 'a')) {
      line.after_job = true;
    } else if ((word == "-f" || word == "--follow") && takes(info, 'f')) {
      line.follow = true;
    } else if ((word == "-n" || word == "--lines") && takes(info, 'n')) {
      if (i + 1 == words.size()) return fail(fmt::format("{} needs a number of lines", word));
      auto count = parse_count(words[++i]);
      if (!count) return fail(count.error());
      line.last_lines = *count;
    } else if (word == "--failed" && takes(info, 'F')) {
      line.failed = true;
    } else if (word == "--since" && takes(info, 's')) {
      if (i + 1 == words.size()) return fail("--since needs a time like 2h");
      auto since = parse_since(words[++i]);
      if (!since) return fail(since.error());
      line.since = *since;
    } else if (word == "--job" && takes(info, 'J')) {
      if (i + 1 == words.size()) return fail("--job needs a job's number or name");
      line.job = words[++i];
    } else if (word.size() > 1 && word[0] == '-') {
      // A lone `-` does not get here: it is taken as a plain word below.
      return fail(fmt::format("unknown option `{}` for `{}`", word, info.name));
    } else {
      positional.push_back(word);
    }
  }
  // --all stands in for the RUNTIME words, which is why the next check lets their number fall
  // below min_args: `stop --all` passes with none although min_args is 1.
  if (line.all && !positional.empty()) return fail(fmt::format("`{}` takes RUNTIME words or --all, not both", info.name));
  if (positional.size() < info.min_args && !line.all) {
    const char* missing = info.verb == Verb::add ? "CODE" : info.verb == Verb::search ? "TEXT" : "RUNTIME";
    return fail(fmt::format("missing {} for `{}`", missing, info.name));
  }
  if (positional.size() > info.max_args) return fail(fmt::format("too many arguments for `{}`", info.name));
  if (line.job && line.follow) return fail("--job shows a kept job; it cannot follow");
  if (info.verb == Verb::confine && positional.size() == 2) {
    // The second word is the switch and not a runtime, so it is taken off the list: `confine web
    // off` leaves runtimes = {web} and confine_on = false. Without the word confine_on stays
    // unset, which differs from off.
    if (positional[1] != "on" && positional[1] != "off") return fail(fmt::format("confine takes on or off, not `{}`", positional[1]));
    line.confine_on = positional[1] == "on";
    positional.pop_back();
  }
  if (info.verb == Verb::add) {
    // front() exists because add and search have min_args 1 and neither takes --all.
    line.text = positional.front();
  } else if (info.verb == Verb::search) {
    line.text = positional.front();
    line.runtimes.assign(positional.begin() + 1, positional.end());
  } else {
    line.runtimes = std::move(positional);
  }
  return line;
}

// Reached when the first word is no verb. It accepts the launch options and one connect link in
// any order; after the link the verb is no longer launch, so a second link falls to the errors
// below.
Result<CommandLine> parse_launch(std::span<const std::string> words) {
  CommandLine line;
  for (const std::string& word : words) {
    if (word == "--hidden") {
      line.hidden = true;
    } else if (word == "--automation") {
      line.automation = true;
    } else if (word.rfind("tarvel:", 0) == 0 && line.verb == Verb::launch) {
      line.verb = Verb::open_link;
      line.text = word;
    } else if (word.size() > 1 && word[0] == '-') {
      return fail(fmt::format("unknown option `{}`", word));
    } else {
      return fail(fmt::format("unknown command `{}`", word));
    }
  }
  return line;
}

}  // namespace

// A verb is recognised only as the first word: `list --json` works, while `--json list` goes to
// parse_launch and fails as an unknown option. No words at all give the default request, a plain
// launch.
Result<CommandLine> parse_command_line(std::span<const std::string> words) {
  if (words.empty()) return CommandLine{};
  const std::string& first = words.front();
  if (first == "--help" || first == "-h" || first == "help") {
    // Only the `help` form takes a command name: `help stop` asks about stop, `--help stop` gives
    // the whole help.
    return request(Verb::help, words.size() > 1 && first == "help" ? words[1] : "");
  }
  if (first == "--version") return request(Verb::version);
  if (const VerbInfo* info = find_verb(first)) return parse_verb(*info, words.subspan(1));
  return parse_launch(words);
}

// An empty or unknown name finds no verb and gets the full text rather than an error.
std::string usage_text(const std::string& command) {
  if (const VerbInfo* info = find_verb(command)) {
    return fmt::format("Usage: vornako-reduri {}\n  {}\n", info->synopsis, info->summary);
  }
  std::string text =
      "Usage: vornako-reduri [--hidden]          start the application (a second launch presents its window)\n"
      "       vornako-reduri tarvel:...          open a connect link in the editor\n"
      "       vornako-reduri COMMAND [ARGS]\n\nCommands (they act on the running application; history, search\n"
      "and logs --job read the kept history, also when it is not running):\n";
  // The synopsis is padded to 34 columns; a longer one is not cut but pushes its summary to the
  // right.
  for (const auto& info : kVerbs) text += fmt::format("  {:<34} {}\n", info.synopsis, info.summary);
  text +=
      "\nRUNTIME is a runtime's id or its name. --json prints the JSON the window's commands answer.\n"
      "Exit status: 0 done, 1 the command failed, 2 usage error, 3 the application is not running.\n"
      "  --version    print the version\n  -h, --help   print this help (COMMAND --help for one command)\n\n";
  text += kConfinementHelp;
  return text;
}

// Names the exceptions, so a new verb counts as a terminal command unless it is added here. It
// sees the verb alone: `logs --job` is true both here and in is_history_request, so a caller that
// wants it read from the history has to ask that function first.
bool is_terminal_command(Verb verb) {
  return verb != Verb::launch && verb != Verb::open_link && verb != Verb::help && verb != Verb::version &&
         verb != Verb::history && verb != Verb::search;
}

bool is_history_request(const CommandLine& line) {
  return line.verb == Verb::history || line.verb == Verb::search || (line.verb == Verb::logs && line.job);
}

}  // namespace reduri
