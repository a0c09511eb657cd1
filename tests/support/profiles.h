#pragma once
// Profiles for the tests: one that every check accepts, in the form the store keeps and in the
// form the page sends, and a store file holding a few of them.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/store.h"
#include "core/runtime.h"

namespace reduri::test {

// Claude on an example board; every other member keeps its default.
inline Runtime profile(std::string id, std::string name) {
  Runtime rt;
  rt.id = std::move(id);
  rt.name = std::move(name);
  rt.base_url = "https://board.example";
  rt.runtime_id = "rt-board-1";
  rt.engine = "claude";
  return rt;
}

inline Runtime profile(const std::string& id) { return profile(id, "Runner " + id); }

// The members the page must send for the same profile; the rest take their defaults on saving.
inline nlohmann::json profile_form(const std::string& id) {
  Runtime rt = profile(id);
  return {{"id", rt.id}, {"name", rt.name}, {"base_url", rt.base_url}, {"runtime_id", rt.runtime_id},
          {"engine", rt.engine}};
}

// The store of `file` (loaded as the application loads it) with a profile for each id, not saved.
inline Store store_with(const std::filesystem::path& file, const std::vector<std::string>& ids) {
  Store store = Store::load(file);
  for (const auto& id : ids) store.upsert(profile(id));
  return store;
}

}  // namespace reduri::test
