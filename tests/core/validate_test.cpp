/*
 * Runs validate over the shared vectors, comparing whole message lists so that order counts.
 */
#include <gtest/gtest.h>

#include "core/runtime_json.h"
#include "support/vectors.h"

namespace reduri {
namespace {

TEST(Validate, GivesTheSharedVectorsMessagesInRuleOrder) {
  auto vectors = test::load_vectors("validate.json");
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // A fresh copy for each case, so one case's changes do not reach the next.
    Json profile = vectors["base"];
    profile.update(c["change"]);
    auto rt = runtime_from_json(profile);
    ASSERT_TRUE(rt) << rt.error();
    EXPECT_EQ(rt->validate(), c["messages"].get<std::vector<std::string>>());
  }
}

}  // namespace
}  // namespace reduri
