/*
 * Parses JSON text with a callback that watches member names, and turns both a repeated name and
 * the parser's own exceptions into a failed Result.
 */
#include "core/strict_json.h"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace reduri {

namespace {

struct DuplicateMember {
  std::string name;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the user needs the rest.
std::string without_exception_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text) {
  // One set of names for each object still open, innermost last. Names are thus compared within
  // one object: {"a":{"a":1}} passes and {"a":1,"a":2} fails.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  auto watch_members = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open_objects.emplace_back();
    if (event == Event::object_end) open_objects.pop_back();
    if (event == Event::key && !open_objects.back().insert(parsed.get<std::string>()).second) {
      // Throwing ends the parse at once; returning false would merely drop the member and read on.
      throw DuplicateMember{parsed.get<std::string>()};
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), watch_members);
  } catch (const DuplicateMember& duplicate) {
    return fail(fmt::format("duplicate field `{}`", duplicate.name));
  } catch (const nlohmann::json::exception& e) {
    return fail(without_exception_tag(e.what()));
  }
}

}  // namespace reduri
