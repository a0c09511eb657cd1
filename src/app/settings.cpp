#include "app/settings.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "app/confinement_json.h"
#include "app/durable_file.h"
#include "app/limits_json.h"

namespace reduri {

namespace {

struct Decoded {
  Json document;
  SettingsValues values;
};

Result<void> read_switch(const Json& document, const char* name, bool& value) {
  auto member = document.find(name);
  if (member == document.end()) return {};
  if (!member->is_boolean()) return fail(fmt::format("`{}` must be true or false", name));
  value = member->get<bool>();
  return {};
}

Result<void> read_ids(const Json& document, const char* name, std::vector<std::string>& ids) {
  auto member = document.find(name);
  if (member == document.end()) return {};
  if (!member->is_array()) return fail(fmt::format("`{}` must be a list of runtime ids", name));
  for (const auto& id : *member) {
    if (!id.is_string()) return fail(fmt::format("`{}` must be a list of runtime ids", name));
    ids.push_back(id.get<std::string>());
  }
  return {};
}

Result<void> read_history(const Json& document, HistorySettings& history) {
  auto member = document.find("history");
  if (member == document.end()) return {};
  if (!member->is_object()) return fail("`history` must be an object");
  auto number = [&](const char* name, std::int64_t low, std::int64_t high, std::int64_t& value) -> Result<void> {
    auto found = member->find(name);
    if (found == member->end()) return {};
    if (!found->is_number_integer() || found->get<std::int64_t>() < low || found->get<std::int64_t>() > high) {
      return fail(fmt::format("`history.{}` must be a whole number from {} to {}", name, low, high));
    }
    value = found->get<std::int64_t>();
    return {};
  };
  auto keep = member->find("keep");
  if (keep != member->end() && !keep->is_boolean()) return fail("`history.keep` must be true or false");
  if (keep != member->end()) history.keep = keep->get<bool>();
  return number("max_age_days", kHistoryAgeDays.first, kHistoryAgeDays.second, history.max_age_days)
      .and_then([&] { return number("max_size_mib", kHistorySizeMib.first, kHistorySizeMib.second, history.max_size_mib); });
}

Result<void> read_all_limits(const Json& document, std::map<std::string, RunLimits>& all) {
  auto member = document.find("runtime_limits");
  if (member == document.end()) return {};
  if (!member->is_object()) return fail(std::string(kLimitsShape));
  for (const auto& [id, object] : member->items()) {
    auto limits = limits_from_json(object);
    if (!limits) return fail(limits.error());
    if (!limits->empty()) all[id] = *limits;
  }
  return {};
}

Result<void> read_all_confinement(const Json& document, std::map<std::string, ConfinementSetting>& all) {
  auto member = document.find("confinement");
  if (member == document.end()) return {};
  if (!member->is_object()) return fail(std::string(kConfinementShape));
  for (const auto& [id, object] : member->items()) {
    auto setting = confinement_from_json(object);
    if (!setting) return fail(setting.error());
    all[id] = *setting;
  }
  return {};
}

Result<Decoded> decode(const std::string& bytes) {
  if (auto strict = parse_strict_json(bytes); !strict) return fail(strict.error());
  Decoded decoded{.document = Json::parse(bytes), .values = {}};
  const Json& document = decoded.document;
  if (!document.is_object()) return fail("settings must be a JSON object");
  auto read = read_switch(document, "start_at_login", decoded.values.start_at_login)
                  .and_then([&] { return read_switch(document, "resume_runtimes", decoded.values.resume_runtimes); })
                  .and_then([&] { return read_ids(document, "runtimes_to_resume", decoded.values.runtimes_to_resume); })
                  .and_then([&] { return read_all_limits(document, decoded.values.runtime_limits); })
                  .and_then([&] { return read_all_confinement(document, decoded.values.confinement); })
                  .and_then([&] { return read_switch(document, "inhibit_suspend", decoded.values.inhibit_suspend); })

                  .and_then([&] { return read_history(document, decoded.values.history); });
  if (!read) return fail(read.error());
  return decoded;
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
  if (!text->exists) return;
  auto decoded = decode(text->bytes);
  if (decoded) {
    document_ = std::move(decoded->document);
    values_ = std::move(decoded->values);
    return;
  }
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
  if (after == before) return after;
  if (writes_blocked_) {
    return fail("refusing to overwrite a settings file that could not be backed up — see the load warning");
  }
  document["start_at_login"] = after.start_at_login;
  document["resume_runtimes"] = after.resume_runtimes;
  document["runtimes_to_resume"] = after.runtimes_to_resume;
  document["inhibit_suspend"] = after.inhibit_suspend;
  std::erase_if(after.runtime_limits, [](const auto& entry) { return entry.second.empty(); });
  if (after.runtime_limits.empty()) {
    document.erase("runtime_limits");
  } else {
    Json all = Json::object();
    for (const auto& [id, limits] : after.runtime_limits) all[id] = to_json(limits);
    document["runtime_limits"] = std::move(all);
  }
  std::erase_if(after.confinement, [](const auto& entry) { return entry.second == ConfinementSetting{}; });
  if (after.confinement.empty()) {
    document.erase("confinement");
  } else {
    Json all = Json::object();
    for (const auto& [id, setting] : after.confinement) all[id] = to_json(setting);
    document["confinement"] = std::move(all);
  }
  document["history"] = history_json(after.history);
  if (auto written = replace_durably(path_, document.dump(2)); !written) return fail(written.error());
  std::lock_guard lock(values_mutex_);
  document_ = std::move(document);
  values_ = after;
  return after;
}

}  // namespace reduri
