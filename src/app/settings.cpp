/*
 * Loads the settings file at construction and rewrites it through update(), keeping two views in
 * memory: the JSON document as the file has it, and the typed values read from it. Decoding leaves
 * what it cannot use in the document. An update changes a copy of the values, then carries the
 * differences into a copy of the document, so unknown members survive. The file is replaced before
 * either view is. A file that could not be read, or was corrupt and could not be moved away,
 * blocks later writes.
 */
#include "app/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/confinement_json.h"
#include "app/durable_file.h"
#include "app/limits_json.h"

namespace reduri {

namespace {

// The document is kept beside the values because update() edits it rather than building a new one,
// which would lose members the values do not cover.
struct Decoded {
  Json document;
  SettingsValues values;
  std::vector<std::string> problems;  // values that could not be used, each left at its default
};

// Each reader leaves a value it cannot use at its default and says why in `problems`; the member
// stays in the document as it was.
using Problems = std::vector<std::string>;

void read_switch(const Json& document, const char* name, bool& value, Problems& problems) {
  auto member = document.find(name);
  if (member == document.end()) return;
  if (!member->is_boolean()) return problems.push_back(fmt::format("`{}` must be true or false", name));
  value = member->get<bool>();
}

void read_ids(const Json& document, const char* name, std::vector<std::string>& ids, Problems& problems) {
  auto member = document.find(name);
  if (member == document.end()) return;
  // The list is taken whole or not at all: ["a", 3] adds one problem and no id, not even "a".
  const bool all_strings =
      member->is_array() && std::all_of(member->begin(), member->end(), [](const Json& id) { return id.is_string(); });
  if (!all_strings) return problems.push_back(fmt::format("`{}` must be a list of runtime ids", name));
  for (const auto& id : *member) ids.push_back(id.get<std::string>());
}

void read_number(const Json& object, const char* name, std::pair<std::int64_t, std::int64_t> range,
                 std::int64_t& value, Problems& problems) {
  auto found = object.find(name);
  if (found == object.end()) return;
  // Both ends of the range are allowed. The type is tested first, so a fraction or a text is
  // refused before get() runs; 30.0 is refused too, being stored as a floating-point number.
  if (!found->is_number_integer() || found->get<std::int64_t>() < range.first || found->get<std::int64_t>() > range.second) {
    return problems.push_back(
        fmt::format("`history.{}` must be a whole number from {} to {}", name, range.first, range.second));
  }
  value = found->get<std::int64_t>();
}

// The three members are judged apart: a bad `keep` adds a problem, but the age and size beside it
// are still read.
void read_history(const Json& document, HistorySettings& history, Problems& problems) {
  auto member = document.find("history");
  if (member == document.end()) return;
  if (!member->is_object()) return problems.push_back("`history` must be an object");
  auto keep = member->find("keep");
  if (keep != member->end() && !keep->is_boolean()) problems.push_back("`history.keep` must be true or false");
  if (keep != member->end() && keep->is_boolean()) history.keep = keep->get<bool>();
  read_number(*member, "max_age_days", kHistoryAgeDays, history.max_age_days, problems);
  read_number(*member, "max_size_mib", kHistorySizeMib, history.max_size_mib, problems);
}

// Members that are not limits (a later version's) are left for the document to keep.
void read_all_limits(const Json& document, std::map<std::string, RunLimits>& all, Problems& problems) {
  auto member = document.find("runtime_limits");
  if (member == document.end()) return;
  if (!member->is_object()) return problems.push_back(fmt::format("`runtime_limits`: {}", kLimitsShape));
  for (const auto& [id, object] : member->items()) {
    if (!object.is_object()) {
      problems.push_back(fmt::format("`runtime_limits.{}`: {}", id, kLimitsShape));
      continue;
    }
    RunLimits limits;
    for (const auto& [name, value] : object.items()) {
      // A limit that fails to read costs only itself; the runtime's other limits still apply.
      if (auto read = read_limit(name, value, limits); !read) {
        problems.push_back(fmt::format("`runtime_limits.{}.{}`: {}", id, name, read.error()));
      }
    }
    // A runtime without a usable limit gets no entry, so a missing entry and empty limits mean the
    // same to put_limits().
    if (!limits.empty()) all[id] = limits;
  }
}

// A runtime's confinement that cannot be read falls back to its safe side: confined, with no
// folders beyond those every confined run may write in.
void read_all_confinement(const Json& document, std::map<std::string, ConfinementSetting>& all, Problems& problems) {
  auto member = document.find("confinement");
  if (member == document.end()) return;
  if (!member->is_object()) return problems.push_back(fmt::format("`confinement`: {}", kConfinementShape));
  for (const auto& [id, object] : member->items()) {
    auto setting = confinement_from_json(object);
    if (!setting) {
      problems.push_back(fmt::format("`confinement.{}`: {}", id, setting.error()));
      // The fallback is stored as a normal entry, so an unrelated update finds it equal before and
      // after and leaves the unreadable member in the file.
      all[id] = ConfinementSetting{.on = true, .also_writable = {}};
      continue;
    }
    all[id] = *setting;
  }
}

// Fails only for the text as a whole, when it is not strict JSON or not an object, and the
// constructor then moves the file aside. A single bad member becomes a problem and the rest is
// used. The strict check comes first because Json::parse() throws on malformed text.
Result<Decoded> decode(const std::string& bytes) {
  if (auto strict = parse_strict_json(bytes); !strict) return fail(strict.error());
  Decoded decoded{.document = Json::parse(bytes), .values = {}, .problems = {}};
  const Json& document = decoded.document;
  if (!document.is_object()) return fail("settings must be a JSON object");
  SettingsValues& values = decoded.values;
  Problems& problems = decoded.problems;
  read_switch(document, "start_at_login", values.start_at_login, problems);
  read_switch(document, "resume_runtimes", values.resume_runtimes, problems);
  read_ids(document, "runtimes_to_resume", values.runtimes_to_resume, problems);
  read_all_limits(document, values.runtime_limits, problems);
  read_all_confinement(document, values.confinement, problems);
  read_switch(document, "inhibit_suspend", values.inhibit_suspend, problems);
  read_history(document, values.history, problems);
  return decoded;
}

// Puts `value` in `object` as `name` when it changed, or when the object lacks it; a member whose
// value did not change stays as the file has it, one this version could not use included.
template <class T>
void put_changed(Json& object, const char* name, const T& before, const T& after) {
  // With "start_at_login": "yes" in the file the value reads as false; an update of another
  // setting leaves "yes" there, and switching it on replaces it with true.
  if (before != after || !object.contains(name)) object[name] = after;
}

// The limits of `after` into the file's runtime_limits, member by member as put_changed does;
// other members of a runtime's limits stay.
// A runtime's confinement is written only when it changed, so a member this version could not read
// stays until the user sets it.
void put_confinement(Json& document, const std::map<std::string, ConfinementSetting>& before,
                     const std::map<std::string, ConfinementSetting>& after) {
  if (before == after) return;
  auto found = document.find("confinement");
  // Reached only after a change, so a `confinement` that is not an object stays in the file until
  // a runtime's setting differs.
  if (found == document.end() || !found->is_object()) document["confinement"] = Json::object();
  Json& all = document["confinement"];
  // Ids from both sides are needed: one found only in `before` was removed and must be visited to
  // be erased.
  std::set<std::string> ids;
  for (const auto& [id, setting] : before) ids.insert(id);
  for (const auto& [id, setting] : after) ids.insert(id);
  for (const auto& id : ids) {
    const ConfinementSetting was = before.contains(id) ? before.at(id) : ConfinementSetting{};
    const ConfinementSetting now = after.contains(id) ? after.at(id) : ConfinementSetting{};
    if (was == now) continue;
    // The default is stored as no entry, matching confinement_of(), which gives the default for an
    // id it does not find.
    if (now == ConfinementSetting{}) {
      all.erase(id);
    } else if (all.contains(id) && all[id].is_object()) {
      all[id].update(to_json(now));  // members of a later version stay
    } else {
      all[id] = to_json(now);
    }
  }
  if (all.empty()) document.erase("confinement");
}

void put_limits(Json& document, const std::map<std::string, RunLimits>& before,
                const std::map<std::string, RunLimits>& after) {
  auto found = document.find("runtime_limits");
  if (found != document.end() && !found->is_object()) {
    // An unusable `runtime_limits` is left as it is until some limit changes; then it is dropped
    // and built anew below.
    if (before == after) return;
    document.erase(found);
  }
  Json& all = document["runtime_limits"];
  // Null here means that operator[] has just created the member, since a null from the file was
  // handled above.
  if (all.is_null()) all = Json::object();
  std::set<std::string> ids;
  for (const auto& [id, limits] : before) ids.insert(id);
  for (const auto& [id, limits] : after) ids.insert(id);
  // Ids are collected before the loop because it erases from `all`. Those known only to the file
  // have empty limits on both sides.
  for (const auto& [id, object] : all.items()) ids.insert(id);
  for (const auto& id : ids) {
    const RunLimits was = before.contains(id) ? before.at(id) : RunLimits{};
    const RunLimits now = after.contains(id) ? after.at(id) : RunLimits{};
    // A new entry may be made here for a runtime that ends up without members; it is removed again
    // at the end of the pass.
    if (!all.contains(id) || (!all[id].is_object() && was != now)) all[id] = Json::object();
    Json& object = all[id];
    if (!object.is_object()) continue;
    const Json wanted = to_json(now);
    for (const char* name : {"memory", "cpus", "tasks"}) {
      const Json old_member = to_json(was).value(name, Json());
      const Json new_member = wanted.value(name, Json());
      // Null stands for no limit. An unreadable "memory" is null on both sides and so stays in the
      // file; setting it overwrites the member, and clearing a limit that was set erases it.
      if (old_member == new_member && (new_member.is_null() || object.contains(name))) continue;
      if (new_member.is_null()) {
        object.erase(name);
      } else {
        object[name] = new_member;
      }
    }
    if (object.empty()) all.erase(id);
  }
  if (all.empty()) document.erase("runtime_limits");
}

void put_history(Json& document, const HistorySettings& before, const HistorySettings& after) {
  auto found = document.find("history");
  if (found != document.end() && !found->is_object()) {
    if (before == after) return;
    // With the old value gone the object lacks all three members, so put_changed() writes each of
    // them, changed or not.
    document.erase(found);
  }
  Json& history = document["history"];
  if (history.is_null()) history = Json::object();
  put_changed(history, "keep", before.keep, after.keep);
  put_changed(history, "max_age_days", before.max_age_days, after.max_age_days);
  put_changed(history, "max_size_mib", before.max_size_mib, after.max_size_mib);
}

}  // namespace

Settings::Settings(std::filesystem::path path) : path_(std::move(path)) {
  ::unlink(temporary_of(path_).c_str());  // what a killed write left behind
  auto text = read_file(path_);
  if (!text) {
    set_warning(fmt::format("settings file {} could not be read ({}) — settings will NOT be saved until "
                            "this is resolved",
                            path_.string(), text.error()),
                true);
    return;
  }
  // No file yet is a normal first start: defaults, no warning, and writes allowed.
  if (!text->exists) return;
  auto decoded = decode(text->bytes);
  if (decoded) {
    document_ = std::move(decoded->document);
    values_ = std::move(decoded->values);
    if (!decoded->problems.empty()) {
      // Writes stay allowed, because the unusable members are still in `document_` and an update
      // carries them along.
      set_warning(fmt::format("settings file {} has values this version cannot use ({}) — their defaults apply "
                              "until they are set again",
                              path_.string(), fmt::join(decoded->problems, "; ")),
                  false);
    }
    return;
  }
  // Once the corrupt file has been moved, a write can no longer destroy it; if the move fails,
  // writing is blocked to keep it.
  if (auto moved = move_aside(path_); moved) {
    set_warning(fmt::format("settings file was corrupt ({}) — moved to {} and starting with the defaults",
                            decoded.error(), moved->string()),
                false);
  } else {
    set_warning(fmt::format("settings file {} is corrupt ({}) and could not be backed up ({}) — settings "
                            "will NOT be saved until this is resolved",
                            path_.string(), decoded.error(), moved.error()),
                true);
  }
}

void Settings::set_warning(std::string warning, bool block_writes) {
  std::fprintf(stderr, "settings: %s\n", warning.c_str());
  load_warning_ = std::move(warning);
  writes_blocked_ = block_writes;
}

Json history_json(const HistorySettings& history) {
  return Json{{"keep", history.keep}, {"max_age_days", history.max_age_days}, {"max_size_mib", history.max_size_mib}};
}

SettingsValues Settings::values() const {
  std::lock_guard lock(values_mutex_);
  return values_;
}

// `write_mutex_` is held throughout, so updates run one after another and none overwrites
// another's change. `values_mutex_` is held only to copy, so values() does not wait for the disk,
// and `change` may call it; `change` must not call update() on the same object.
Result<SettingsValues> Settings::update(const std::function<void(SettingsValues&)>& change) {
  std::lock_guard write(write_mutex_);
  Json document;
  SettingsValues before;
  {
    std::lock_guard lock(values_mutex_);
    document = document_;
    before = values_;
  }
  SettingsValues after = before;
  change(after);
  // Tested before the block, so an update that changes nothing succeeds even when writes are
  // refused.
  if (after == before) return after;
  if (writes_blocked_) {
    return fail("refusing to overwrite a settings file that could not be backed up — see the load warning");
  }
  put_changed(document, "start_at_login", before.start_at_login, after.start_at_login);
  put_changed(document, "resume_runtimes", before.resume_runtimes, after.resume_runtimes);
  put_changed(document, "runtimes_to_resume", before.runtimes_to_resume, after.runtimes_to_resume);
  put_changed(document, "inhibit_suspend", before.inhibit_suspend, after.inhibit_suspend);
  // Drops entries without limits so that the values kept in memory match what a reload would read.
  std::erase_if(after.runtime_limits, [](const auto& entry) { return entry.second.empty(); });
  put_limits(document, before.runtime_limits, after.runtime_limits);
  put_confinement(document, before.confinement, after.confinement);
  put_history(document, before.history, after.history);
  // On failure this returns before `document_` and `values_` are touched, so the old settings stay
  // in force and the same update can be tried again.
  if (auto written = replace_durably(path_, document.dump(2)); !written) return fail(written.error());
  std::lock_guard lock(values_mutex_);
  document_ = std::move(document);
  values_ = after;
  return after;
}

}  // namespace reduri
