/*
 * Decodes the codes in the shared vectors and fixes the JSON form of the payload. Results are
 * compared as dumped text, which makes member order count as well as values.
 */
#include <gtest/gtest.h>

#include "core/connect_code.h"
#include "support/vectors.h"

namespace reduri {
namespace {

TEST(ConnectCode, DecodesTheSharedVectors) {
  auto vectors = test::load_vectors("connect_code.json");
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto decoded = connect_code::decode(c["code"].get<std::string>());
    // A vector holds either the payload expected or the exact error text, and this member decides
    // which outcome is checked.
    if (c.contains("payload")) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(to_json(*decoded).dump(), c["payload"].dump());
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c["error"].get<std::string>());
    }
  }
}

TEST(ConnectCode, PayloadJsonListsMembersInFieldOrderAndDropsAnEmptyEngine) {
  EXPECT_EQ(to_json(ConnectPayload{"u", "r", "c", "grok"}).dump(),
            R"({"base_url":"u","runtime_id":"r","credential":"c","engine":"grok"})");
  EXPECT_EQ(to_json(ConnectPayload{"u", "r", "c", ""}).dump(),
            R"({"base_url":"u","runtime_id":"r","credential":"c"})");
}

}  // namespace
}  // namespace reduri
