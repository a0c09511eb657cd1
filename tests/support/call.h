#pragma once
// Calls a command through a dispatcher and returns its one answer, whether the command answers
// before dispatch returns or later from a task's thread.

#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace reduri::test {

// The answer to come; a second answer fails the test.
inline std::future<Result<Json>> call_later(const Dispatcher& dispatcher, std::string_view command,
                                            const nlohmann::json& args = nlohmann::json::object()) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto future = answer->get_future();
  dispatcher.dispatch(command, args, [answer, answers, name = std::string(command)](Result<Json> result) {
    if (answers->fetch_add(1) > 0) {
      ADD_FAILURE() << name << " answered more than once";
      return;
    }
    answer->set_value(std::move(result));
  });
  return future;
}

// Waits up to a minute for the answer (the checks of runtime_doctor take the longest); the bound
// only keeps a lost answer from holding the test for ever.
inline Result<Json> call(const Dispatcher& dispatcher, std::string_view command,
                         const nlohmann::json& args = nlohmann::json::object()) {
  auto future = call_later(dispatcher, command, args);
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << command << " did not answer";
    return fail("no answer");
  }
  return future.get();
}

}  // namespace reduri::test
