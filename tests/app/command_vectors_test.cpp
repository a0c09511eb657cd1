// The application's answers to the calls in tests/vectors/commands.json, which the page's mock is
// checked against too (tests/ui), so that the two cannot drift apart.

#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/call.h"
#include "support/memory_secret_store.h"
#include "support/supervision.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace reduri {
namespace {

TEST(CommandVectors, TheCommandsAnswerEveryCaseAsTheVectorsSay) {
  test::TempDir dir;
  test::MemorySecretStore secrets;
  AppState state(Store::load(dir.path() / "runtimes.json"), test::fast_timings(), test::quiet_shell_env());
  Commands commands(state, secrets);
  const Json cases = test::load_vectors("commands.json")["cases"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string command = c["command"].get<std::string>();
    const Result<Json> expected = c.contains("error") ? Result<Json>(fail(c["error"].get<std::string>())) : Result<Json>(c["result"]);
    EXPECT_EQ(test::call(commands.dispatcher(), command, c["args"]), expected) << command << " " << c["args"].dump();
  }
}

}  // namespace
}  // namespace reduri
