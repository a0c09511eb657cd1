/*
 * Exercises a lock file that lets one holder in at a time and records that holder's pid. take()
 * gives either a lock, released when the object is destroyed, or an error telling whether someone
 * else holds it; holder() asks the same question without keeping the lock. The tests therefore use
 * inner scopes to decide when a lock ends.
 */
#include "app/instance_lock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace reduri {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "tarvel-runner" / "supervisor.lock";
};

TEST_F(InstanceLockTest, OneHolderAtATimeWithItsPidWrittenAndReleasedWhenDropped) {
  EXPECT_EQ(InstanceLock::holder(file_), std::nullopt);
  {
    auto first = InstanceLock::take(file_);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(InstanceLock::holder(file_), getpid());

    // The refusal comes within the same process, so the lock cannot be one that is granted again
    // to a process already owning it.
    auto second = InstanceLock::take(file_);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().held);
    EXPECT_EQ(second.error().message, "the application already runs (pid " + std::to_string(getpid()) + ")");
  }
  EXPECT_EQ(InstanceLock::holder(file_), std::nullopt);
  EXPECT_TRUE(InstanceLock::take(file_).has_value());
}

// A program started while the lock is held (an agent) must not keep it once we are gone.
TEST_F(InstanceLockTest, NotInheritedByAProgramWeStart) {
  pid_t child = 0;
  {
    auto lock = InstanceLock::take(file_);
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    const char* argv[] = {"sleep", "30", nullptr};
    // The child sleeps well past the end of this scope. Had it inherited the lock's descriptor,
    // the lock could stay held after our object is gone.
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  EXPECT_EQ(InstanceLock::holder(file_), std::nullopt);
  EXPECT_TRUE(InstanceLock::take(file_).has_value());
  kill(child, SIGKILL);
  // Reaps the killed child so that no zombie is left.
  waitpid(child, nullptr, 0);
}

// The file is outside input: whatever it holds, the pid is only believed when it is one.
TEST_F(InstanceLockTest, APidThatIsNotOneIsNotShown) {
  auto lock = InstanceLock::take(file_);
  ASSERT_TRUE(lock.has_value());
  // Trailing letters, a negative number, one too large for a pid, and blank text all give 0,
  // meaning held by an unknown pid; nullopt would mean nobody holds it. Writing does not disturb
  // the lock, since the same file is truncated in place.
  for (const char* text : {"", "12x\n", "-5\n", "99999999999999999999\n", "\n"}) {
    std::ofstream(file_) << text;
    EXPECT_EQ(InstanceLock::holder(file_), 0) << text;
    EXPECT_EQ(InstanceLock::take(file_).error().message, "the application already runs") << text;
  }
}

TEST_F(InstanceLockTest, AFileThatCannotBeLockedIsNotTakenForAHolder) {
  std::filesystem::create_directories(file_);  // a folder where the file belongs
  auto lock = InstanceLock::take(file_);
  ASSERT_FALSE(lock.has_value());
  EXPECT_FALSE(lock.error().held);
  EXPECT_EQ(InstanceLock::holder(file_), std::nullopt);
}

}  // namespace
}  // namespace reduri
