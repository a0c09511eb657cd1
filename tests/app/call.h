#pragma once
// Calls a synchronous command through a dispatcher and returns its one answer.

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace reduri::testing {

inline Result<Json> call(const Dispatcher& dispatcher, std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
  std::optional<Result<Json>> answer;
  int answers = 0;
  dispatcher.dispatch(command, args, [&](Result<Json> result) {
    ++answers;
    answer = std::move(result);
  });
  EXPECT_EQ(answers, 1) << command << " must answer exactly once, before dispatch returns";
  return answer.value_or(fail("no answer"));
}

}  // namespace reduri::testing
