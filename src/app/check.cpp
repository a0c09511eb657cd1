/*
 * Turns check results into JSON; the list starts as an explicit array, so no checks give [] and
 * not null.
 */
#include "app/check.h"

namespace reduri {

Json to_json(const Check& check) {
  return Json{{"label", check.label}, {"ok", check.ok}, {"detail", check.detail}};
}

Json to_json(const std::vector<Check>& checks) {
  Json list = Json::array();
  for (const auto& check : checks) list.push_back(to_json(check));
  return list;
}

}  // namespace reduri
