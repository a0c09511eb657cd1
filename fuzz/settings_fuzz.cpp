// settings.json as the application reads it at launch and rewrites it on a change. A file that is a
// JSON object is never thrown away: every value read is one the application can use, and a change
// of one switch rewrites the file with every other member as it was (unknown ones, and values this
// version could not use, included) and reads back to the same values with that switch changed.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "core/strict_json.h"
#include "property.h"

using reduri::Json;
using reduri::fuzz::require;

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = [] {
    std::string name = (fs::temp_directory_path() / "settings-fuzz.XXXXXX").string();
    require(::mkdtemp(name.data()) != nullptr, "a folder for the file");
    return fs::path(name);
  }();
  return made;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void require_usable(const reduri::SettingsValues& values) {
  require(values.history.max_age_days >= reduri::kHistoryAgeDays.first &&
              values.history.max_age_days <= reduri::kHistoryAgeDays.second,
          "the history's age limit is in its range");
  require(values.history.max_size_mib >= reduri::kHistorySizeMib.first &&
              values.history.max_size_mib <= reduri::kHistorySizeMib.second,
          "the history's size limit is in its range");
  for (const auto& [id, limits] : values.runtime_limits) {
    require(!limits.empty(), "a runtime's limits hold a limit");
    require(!limits.cpus || *limits.cpus >= reduri::kMinCpus, "a CPU limit the kernel can take");
    require(!limits.tasks || *limits.tasks > 0, "a task limit above 0");
    require(!limits.memory_bytes || *limits.memory_bytes > 0, "a memory limit above 0");
  }
}

// Whether `after` holds everything `before` held, as it was: a write may add the members an object
// lacked (their defaults), never change or drop one.
bool kept(const Json& before, const Json& after) {
  if (!before.is_object()) return before == after;
  if (!after.is_object()) return false;
  for (const auto& [name, member] : before.items()) {
    if (!after.contains(name) || !kept(member, after[name])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
  const fs::path file = folder() / "settings.json";
  std::ofstream(file, std::ios::binary) << text;

  reduri::Settings settings(file);
  const reduri::SettingsValues values = settings.values();
  require_usable(values);
  auto strict = reduri::parse_strict_json(text);
  if (!strict || !Json::parse(text).is_object()) {
    require(settings.load_warning().has_value(), "a damaged file is said so");
    return 0;
  }
  require(fs::exists(file), "an object is never moved aside");
  const Json before = Json::parse(text);
  auto updated = settings.update([](reduri::SettingsValues& v) { v.start_at_login = !v.start_at_login; });
  require(updated.has_value(), "a change is written");
  const Json after = Json::parse(read(file));
  for (const auto& [name, member] : before.items()) {
    if (name == "start_at_login") continue;
    require(after.contains(name) && kept(member, after[name]), "every other member stays as it was");
  }
  reduri::SettingsValues expected = values;
  expected.start_at_login = !expected.start_at_login;
  require(reduri::Settings(file).values() == expected, "the file reads back with the change alone");
  return 0;
}
