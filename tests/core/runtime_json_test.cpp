/*
 * Covers reading and writing a Runtime as JSON: defaults, member order, exact text, number limits
 * and the wording of faults. Most tests start from one minimal record, change a single member as
 * raw text and pass it through the strict parser and then the conversion. Error messages are
 * compared in full except for syntax errors, where only the position is checked.
 */
#include <gtest/gtest.h>

#include "core/runtime_json.h"

namespace reduri {
namespace {

// These five members are enough for a record to be read; the others have defaults. The text must
// begin with its brace, because a test below skips that one character to splice in a duplicate.
constexpr const char* kRequiredOnly =
    R"({"id":"rt1","name":"Laptop","base_url":"https://b.example","runtime_id":"r-1","engine":"claude"})";

// The conversion runs only when parsing succeeded, so the error returned belongs to the first step
// that failed.
Result<Runtime> read(std::string_view text) {
  return parse_strict_json(text).and_then(runtime_from_json);
}

// The record with one member replaced (or added) by raw JSON text.
std::string with_member(std::string_view name, std::string_view value) {
  auto object = nlohmann::json::parse(kRequiredOnly);
  // The null marks where the raw text goes: for `use_cwd` and `1`, `"use_cwd":null` becomes
  // `"use_cwd":1`. Setting the value through the library instead would rewrite spellings such as
  // `1e3` or a number too large for 64 bits before the reader saw them.
  object[std::string(name)] = nullptr;
  std::string text = object.dump();
  std::string placeholder = "\"" + std::string(name) + "\":null";
  return text.replace(text.find(placeholder), placeholder.size(), "\"" + std::string(name) + "\":" + std::string(value));
}

TEST(RuntimeJson, AbsentOptionalMembersTakeTheirDefaults) {
  auto rt = read(kRequiredOnly);
  ASSERT_TRUE(rt) << rt.error();
  EXPECT_EQ(rt->claude_permission_mode, "bypassPermissions");
  EXPECT_EQ(rt->poll_interval, 15u);
  EXPECT_EQ(rt->poll_max_interval, 60u);
  EXPECT_EQ(rt->job_ttl, 3600u);
  EXPECT_FALSE(rt->use_cwd || rt->inplace || rt->allow_dirty);
  EXPECT_TRUE(rt->workdir_root.empty() && rt->delivery.empty() && rt->repo_mappings.empty());
}

TEST(RuntimeJson, WritesAll21MembersInDeclarationOrder) {
  auto rt = read(kRequiredOnly);
  ASSERT_TRUE(rt);
  EXPECT_EQ(to_json(*rt).dump(),
            R"({"id":"rt1","name":"Laptop","base_url":"https://b.example","runtime_id":"r-1","engine":"claude",)"
            R"("claude_binary":"","codex_binary":"","grok_binary":"","grok_exec_write_args":"",)"
            R"("claude_permission_mode":"bypassPermissions","workdir_root":"","delivery":"","use_cwd":false,)"
            R"("inplace":false,"allow_dirty":false,"repo_mappings":[],"poll_interval":15,"poll_max_interval":60,)"
            R"("job_ttl":3600,"github_api_base":"","allowed_callback_hosts":""})");
}

TEST(RuntimeJson, ReadsWhatItWritesAndSkipsUnknownMembers) {
  auto text = with_member("repo_mappings", R"([{"full_name":"o/r","path":"/src/r"}])");
  // Position 1 is just after the opening brace, so the unknown member comes first and its nested
  // value has to be skipped whole.
  text.insert(1, R"("color":{"any":[1,2]},)");
  auto rt = read(text);
  ASSERT_TRUE(rt) << rt.error();
  ASSERT_EQ(rt->repo_mappings.size(), 1u);
  EXPECT_EQ(rt->repo_mappings[0], (RepoMapping{"o/r", "/src/r", ""}));
  EXPECT_EQ(to_json(rt->repo_mappings[0]).dump(), R"({"full_name":"o/r","path":"/src/r","subdir":""})");
  // A plain nlohmann::json sorts its keys, so this round trip also shows that reading does not
  // depend on member order.
  EXPECT_EQ(runtime_from_json(nlohmann::json::parse(to_json(*rt).dump())), rt);
}

TEST(RuntimeJson, KeepsTextExactlyAsReceived) {
  auto rt = read(with_member("name", R"("  Ünïcode \"name\"\n ")"));
  ASSERT_TRUE(rt);
  // The literal is split before `code` because a hex escape takes in every hex digit that follows,
  // and `c` is one.
  EXPECT_EQ(rt->name, "  \xc3\x9c" "n\xc3\xaf" "code \"name\"\n ");
}

TEST(RuntimeJson, RejectsFaultsWithAMessageNamingTheMember) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string number = "field `poll_interval` must be a whole number from 0 to 18446744073709551615";
  // An explicit null is a fault, not the same as an absent member. `1e3` is whole in value but is
  // refused for its form, and 18446744073709551616 is one above the limit. Array items are counted
  // from 1. The duplicate case joins a new opening to the record without its brace, giving
  // `{"id":"again","id":"rt1",...`.
  for (const auto& [text, message] : std::vector<Case>{
           {R"({"id":"a","name":"n","base_url":"u","runtime_id":"r"})", "missing field `engine`"},
           {with_member("delivery", "null"), "field `delivery` must be a string"},
           {with_member("name", "null"), "field `name` must be a string"},
           {with_member("use_cwd", "1"), "field `use_cwd` must be true or false"},
           {with_member("poll_interval", "-5"), number},
           {with_member("poll_interval", "1.5"), number},
           {with_member("poll_interval", "1e3"), number},
           {with_member("poll_interval", "18446744073709551616"), number},
           {with_member("poll_interval", "\"15\""), number},
           {with_member("repo_mappings", "{}"), "field `repo_mappings` must be an array of objects"},
           {with_member("repo_mappings", R"([{"full_name":"o/r"}])"),
            "field `repo_mappings` item 1: missing field `path`"},
           {std::string(R"({"id":"again",)") + (kRequiredOnly + 1), "duplicate field `id`"},
           {"[]", "a runtime must be a JSON object"},
       }) {
    auto rt = read(text);
    ASSERT_FALSE(rt) << text;
    EXPECT_EQ(rt.error(), message) << text;
  }
}

TEST(RuntimeJson, AcceptsTheLargestNumber) {
  auto rt = read(with_member("job_ttl", "18446744073709551615"));
  ASSERT_TRUE(rt) << rt.error();
  EXPECT_EQ(rt->job_ttl, 18446744073709551615u);
}

TEST(RuntimeJson, SyntaxErrorsCarryLineAndColumn) {
  auto parsed = parse_strict_json("[\n  {\"id\": }\n]");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("line 2, column 10"), std::string::npos) << parsed.error();
}

TEST(RuntimeJson, ListFaultsNameTheRecord) {
  // The second record has only an id, so `name` is the first member missed; records are counted
  // from 1.
  auto list = parse_strict_json(std::string("[") + kRequiredOnly + R"(,{"id":"x"}])").and_then(runtimes_from_json);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "runtime 2: missing field `name`");
}

}  // namespace
}  // namespace reduri
