/*
 * Checks how a command name and its JSON arguments become exactly one answer. Plain commands
 * return their result on the calling thread, while asynchronous ones receive a Reply that they may
 * keep and use after dispatch has returned. An unknown name, arguments that are not an object and
 * an exception in a command all come back as failed answers and do not escape to the caller.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "support/call.h"

namespace reduri {
namespace {

using test::call;

TEST(Dispatcher, RoutesByExactNameAndRefusesUnknownNames) {
  Dispatcher dispatcher;
  dispatcher.add("echo", [](const nlohmann::json& args) -> Result<Json> { return Json(args); });
  auto answer = test::call_later(dispatcher, "echo", {{"a", 1}});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "a command that runs on the calling thread answers before dispatch returns";
  EXPECT_EQ(answer.get(), Json({{"a", 1}}));
  EXPECT_EQ(call(dispatcher, "Echo"), fail("unknown command `Echo`"));
}

TEST(Dispatcher, RefusesArgumentsThatAreNotAnObject) {
  Dispatcher dispatcher;
  dispatcher.add("echo", [](const nlohmann::json&) -> Result<Json> { return Json(nullptr); });
  EXPECT_FALSE(call(dispatcher, "echo", nlohmann::json::array()));
}

TEST(Dispatcher, AnExceptionInACommandBecomesItsAnswer) {
  Dispatcher dispatcher;
  dispatcher.add("boom", [](const nlohmann::json&) -> Result<Json> { throw std::runtime_error("bad"); });
  EXPECT_EQ(call(dispatcher, "boom"), fail("command `boom` failed: bad"));
}

TEST(Dispatcher, AnAsyncCommandThatThrowsIsAnsweredOnceWithTheFailure) {
  Dispatcher dispatcher;
  Reply kept;
  dispatcher.add_async("boom", [&](const nlohmann::json& args, Reply reply) {
    // Kept before the throw, so a usable reply is still around after the dispatcher has answered
    // for the failed command.
    kept = std::move(reply);
    (void)args.at("id").get<std::string>();  // throws: no such member
  });
  std::vector<Result<Json>> answers;
  dispatcher.dispatch("boom", nlohmann::json::object(), [&](Result<Json> r) { answers.push_back(std::move(r)); });
  ASSERT_EQ(answers.size(), 1u);
  // Only the prefix is compared; the rest is the JSON library's own wording.
  EXPECT_EQ(answers[0].error().rfind("command `boom` failed: ", 0), 0u) << answers[0].error();
  kept(Json("late"));
  EXPECT_EQ(answers.size(), 1u) << "a second answer is dropped";
}

TEST(Dispatcher, AsyncCommandsAnswerThroughTheirReply) {
  Dispatcher dispatcher;
  Reply kept;
  dispatcher.add_async("later", [&](const nlohmann::json&, Reply reply) { kept = std::move(reply); });
  std::optional<Result<Json>> answer;
  dispatcher.dispatch("later", nlohmann::json::object(), [&](Result<Json> r) { answer = std::move(r); });
  // Dispatch has returned without an answer. It arrives inside the call to the kept reply below,
  // so no waiting is needed.
  EXPECT_FALSE(answer);
  kept(Json("done"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Result<Json>(Json("done")));
}

}  // namespace
}  // namespace reduri
