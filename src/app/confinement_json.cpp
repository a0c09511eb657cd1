/*
 * Reads and writes a confinement setting as JSON. Reading is strict about the two members it knows
 * and ignores others; a missing member keeps the default of ConfinementSetting.
 */
#include "app/confinement_json.h"

namespace reduri {

Result<ConfinementSetting> confinement_from_json(const Json& object) {
  const auto shape = [] { return fail(std::string(kConfinementShape)); };
  if (!object.is_object()) return shape();
  ConfinementSetting setting;
  for (const auto& [name, value] : object.items()) {
    if (name == "on" && value.is_boolean()) {
      setting.on = value.get<bool>();
    } else if (name == "also_writable" && value.is_array()) {
      for (const auto& folder : value) {
        // An empty string has no leading slash either, so it is refused like a relative folder.
        if (!folder.is_string() || !folder.get<std::string>().starts_with('/')) return shape();
        setting.also_writable.push_back(folder.get<std::string>());
      }
    } else if (name == "on" || name == "also_writable") {
      // Reached when a known name holds the wrong type, such as {"on": 1}.
      return shape();
    }  // any other member is a later version's, kept where it is
  }
  return setting;
}

Json to_json(const ConfinementSetting& setting) {
  return Json{{"on", setting.on}, {"also_writable", setting.also_writable}};
}

}  // namespace reduri
