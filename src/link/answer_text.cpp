#include "link/answer_text.h"

#include <algorithm>
#include <vector>

namespace reduri {

namespace {

std::string compact(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::vector<std::string> names_of(const Json& record) {
  std::vector<std::string> names;
  names.reserve(record.size());
  for (const auto& member : record.items()) names.push_back(member.key());
  return names;
}

// The page builds a record by assigning its members, and assigning "__proto__" would set the
// record's prototype instead of a member.
bool assignable(const Json& record) { return !record.contains("__proto__"); }

bool same_names(const Json& record, const Json& other) {
  if (!other.is_object() || other.size() != record.size()) return false;
  for (auto one = record.begin(), two = other.begin(); one != record.end(); ++one, ++two) {
    if (one.key() != two.key()) return false;
  }
  return true;
}

// A list of two or more records whose members have the same names in the same order, none of
// them "__proto__".
bool is_table(const Json& answer) {
  if (!answer.is_array() || answer.size() < 2) return false;
  if (!answer.front().is_object() || !assignable(answer.front())) return false;
  return std::all_of(answer.begin() + 1, answer.end(),
                     [&](const Json& record) { return same_names(answer.front(), record); });
}

Json table_of(const Json& records) {
  Json table = Json::array();
  table.push_back(names_of(records.front()));
  for (const auto& record : records) {
    Json values = Json::array();
    for (const auto& member : record.items()) values.push_back(member.value());
    table.push_back(std::move(values));
  }
  return table;
}

}  // namespace

std::string answer_text(const Json& answer) {
  return is_table(answer) ? "~" + compact(table_of(answer)) : compact(answer);
}

}  // namespace reduri
