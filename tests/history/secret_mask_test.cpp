#include "history/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

#include "supervisor/line_splitter.h"

namespace reduri {
namespace {

// One line as the capture hands it on, cut at a 16-byte limit, then masked.
std::string captured_and_masked(const std::string& printed) {
  LineSplitter splitter(16);
  LineBatch batch;
  splitter.feed(printed + "\n", batch);
  std::string scratch;
  return std::string(SecretMask({"SECRET-0123456789"}).apply(batch[0], scratch));
}

TEST(SecretMaskTest, ALineCutInsideASecretHasTheSecretsBeginningMasked) {
  const std::string mask(kMask), cut(kCutMark);
  struct Case {
    std::string printed, stored;
  } cases[] = {
      {"0123456789SECRET-0123456789", "0123456789" + mask + cut},   // cut after "SECRET"
      {"012345678901234S-ECRET", "012345678901234" + mask + cut},    // one byte of it
      {"0123456789abcdefghij", "0123456789abcdef" + cut},            // nothing of a secret
      {"SECRET-0123456789", mask + cut},                             // all of it but its last byte
      {"SECRET", "SECRET"},                                          // not cut: only whole secrets
  };
  for (const auto& [printed, stored] : cases) EXPECT_EQ(captured_and_masked(printed), stored) << printed;
}

}  // namespace
}  // namespace reduri
