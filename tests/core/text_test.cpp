/*
 * Checks the white space and UTF-8 helpers on Unicode spaces and on bytes that are not valid
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "core/text.h"

namespace reduri {
namespace {

TEST(Text, BlankMeansOnlyUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    bool blank;
  };
  for (const auto& [text, blank] : std::vector<Case>{
           {"", true},
           {" \t\n\r\v\f", true},
           {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", true},
           {"\u200b", false},  // zero width space is not white space
           {" a ", false},
           {"\xff", false},
       }) {
    EXPECT_EQ(is_blank(text), blank) << text;
  }
}

TEST(Text, RemovesWhiteSpaceWhereverItStands) {
  EXPECT_EQ(remove_white_space(" a\u00a0b\nc\u3000"), "abc");
  // An invalid byte is neither white space nor an error: it passes through unchanged, as it does
  // in trim.
  EXPECT_EQ(remove_white_space("\xff x"), "\xffx");
}

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(" \xff x\xfe "), "\xff x\xfe");
}

TEST(Text, ReplacesInvalidUtf8WithTheReplacementCharacter) {
  EXPECT_EQ(to_valid_utf8("ok \xc3\xa9"), "ok \xc3\xa9");
  EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\uFFFD" "b");
  // These are the first two bytes of a three-byte character; together they become one replacement
  // character, not two.
  EXPECT_EQ(to_valid_utf8("cut \xe2\x82"), "cut \uFFFD");
}

}  // namespace
}  // namespace reduri
