/*
 * Checks the memory that queued lines wait in: two halves, one being filled while the writer reads
 * the other, with trade swapping them. One test compares the copies with the lines given. The
 * other follows a half through filling, trading, release and filling again, and asks the system
 * which pages are still in memory.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/queue_memory.h"
#include "history_fixture.h"

namespace reduri::test {
namespace {

std::vector<std::string> lines_of(const QueuedLines& lines) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) out.emplace_back(lines[i]);
  return out;
}

// Whether the page holding `at` is in memory.
bool resident(const char* at) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // mincore takes only an address at the start of a page, so this rounds down to one.
  auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) / page * page);
  unsigned char in = 0;
  EXPECT_EQ(mincore(start, 1, &in), 0);
  return (in & 1) != 0;
}

TEST(QueueMemoryTest, KeepsACopyOfEveryLineAsItWas) {
  QueueMemory memory(1 << 20);
  const std::vector<std::string> given = {"", "plain", "größer ✓", std::string(70000, 'x'), "\r", "last"};
  LineBatch batch = batch_of(given);
  auto copied = memory.copy(batch);
  ASSERT_TRUE(copied);
  // Changes the source after copying, so a result that still pointed into the batch would show.
  batch.clear();
  batch.add("something else entirely");
  EXPECT_EQ(lines_of(*copied), given);
  // The texts lie end to end without separators. The empty line adds nothing, and the third takes
  // 12 bytes for its 8 characters.
  EXPECT_EQ(copied->text().size(), 5 + 12 + 70000 + 1 + 4);
  EXPECT_EQ(copied->text().substr(0, 5), "plain");
}

TEST(QueueMemoryTest, AHalfTakesWhatFitsAndIsFilledAgainOnceTheWriterReleasedIt) {
  QueueMemory memory(1 << 20);
  const LineBatch batch = batch_of({std::string(64 << 10, 'a')});
  std::vector<QueuedLines> first_half;
  while (auto copied = memory.copy(batch)) first_half.push_back(*copied);
  ASSERT_GE(first_half.size() * QueueMemory::size_of(batch), std::size_t{1} << 20) << "a half holds what it was made for";

  memory.trade();  // the writer takes the first half
  auto other = memory.copy(batch);
  ASSERT_TRUE(other) << "the other half is empty";
  EXPECT_EQ(first_half.back().text(), batch.text()) << "what the writer took is untouched by the filling";

  const char* early = first_half.front().text().data();
  const char* late = first_half.back().text().data();
  EXPECT_TRUE(resident(early));
  EXPECT_TRUE(resident(late));
  memory.release_taken();
  EXPECT_TRUE(resident(early)) << "the first bytes of a half stay for the trickle of lines";
  EXPECT_FALSE(resident(late)) << "a flood's pages go back to the system";

  // The second trade brings the released half back for filling.
  memory.trade();
  auto again = memory.copy(batch);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text().data(), early) << "filling starts over at the half's beginning";
}

}  // namespace
}  // namespace reduri::test
