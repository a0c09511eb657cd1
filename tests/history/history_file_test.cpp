/*
 * Checks, on real SQLite files, how the history file is opened, replaced, migrated and recovered.
 * The tests put a file in some state at the fixture's path, open it with open_history_file or
 * open_history_reader, then look at the warning or error, the neighbouring files and the rows.
 * Connections are let go before a file is changed by other means, and writers are flushed or
 * waited for before their rows are counted.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "history_fixture.h"

namespace reduri::test {
namespace {

class HistoryFileTest : public HistoryTest {
 protected:
  // The files beside the history whose names start with `prefix`.
  std::vector<std::filesystem::path> set_aside(const std::string& prefix) {
    // Directory order is unspecified, so callers assert that there is exactly one match before
    // they use the first.
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
      if (entry.path().filename().string().starts_with(prefix)) aside.push_back(entry.path());
    }
    return aside;
  }

  // A writer on the newly started file keeps what it is given.
  void expect_a_fresh_file_kept(Db db) {
    HistoryWriter history(std::move(db), {});
    history.take("a", 1, wall_ms(), batch_of({"fresh"}));
    history.flush();
    // Exactly one line: any row carried over from the file moved aside would make it more.
    EXPECT_EQ(count("SELECT count(*) FROM lines"), 1);
  }
};

TEST_F(HistoryFileTest, IsCreatedPrivateInWalMode) {
  auto opened = open_history_file(file());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened->warning);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // The directory matters too, since WAL mode keeps its -wal and -shm files beside the main one.
  ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
  auto mode = opened->db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step().value_or(false));
  EXPECT_EQ(mode->text(0), "wal");
}

TEST_F(HistoryFileTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
  std::filesystem::create_directories(file().parent_path());
  // Without SQLite's header these bytes cannot pass for a database; an empty file could, as a new
  // one.
  const std::string garbage(8192, 'g');
  std::ofstream(file()) << garbage;
  auto opened = open_history_file(file());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->warning);
  EXPECT_NE(opened->warning->find("history file was damaged"), std::string::npos) << *opened->warning;
  const auto aside = set_aside("history.sqlite3.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream kept(aside[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
  EXPECT_NE(opened->warning->find(aside[0].string()), std::string::npos);
  expect_a_fresh_file_kept(std::move(opened->db));
}

TEST_F(HistoryFileTest, AFileOfTheOlderLayoutIsMovedAsideAndANewOneStarted) {
  std::filesystem::create_directories(file().parent_path());
  {
    auto older = Db::open(file(), Db::Mode::read_write);
    ASSERT_TRUE(older) << older.error();
    // The user_version stays at SQLite's default of 0 here, unlike the 2 set in the migration
    // test.
    ASSERT_TRUE(older->exec("CREATE TABLE lines(id INTEGER PRIMARY KEY, run INTEGER, text TEXT);"
                            " INSERT INTO lines(run, text) VALUES(1, 'kept aside')"));
  }
  // The reader must be tried first: it refuses the old file, while open_history_file moves it
  // away.
  auto reading = open_history_reader(file());
  ASSERT_FALSE(reading);
  EXPECT_NE(reading.error().find("another version"), std::string::npos) << reading.error();

  auto opened = open_history_file(file());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->warning);
  EXPECT_NE(opened->warning->find("kept by an older version"), std::string::npos) << *opened->warning;
  const auto aside = set_aside("history.sqlite3.older-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(opened->warning->find(aside[0].string()), std::string::npos);
  expect_a_fresh_file_kept(std::move(opened->db));
  EXPECT_EQ(history_search(reader(), "fresh", std::nullopt, 10)->size(), 1u);
}

// The layout before kept every token's position in the full-text index: such a file keeps its
// lines and jobs, and its index is made anew, with the same answers.
TEST_F(HistoryFileTest, AFileOfTheLayoutBeforeIsMigratedInPlace) {
  const std::vector<std::string> questions = {"disk full", "job-2", "caf\u00e9", "2 job"};
  auto answers = [&] {
    std::vector<Json> out;
    for (const auto& text : questions) {
      auto found = history_search(reader(), text, std::nullopt, 10);
      EXPECT_TRUE(found) << text << ": " << found.error();
      // A failed search adds a null entry, so answers stay in step with the questions. EXPECT is
      // needed because ASSERT cannot be used in a lambda that returns a value.
      out.push_back(found.value_or(Json()));
    }
    return out;
  };
  auto& history = writer();
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed job-2", "Disk full", "Caf\u00e9 2 job", "pull: finished job-2"}));
  // Run b has the same two words on separate lines, yet "disk full" must give a single hit, before
  // and after the migration.
  history.take("b", 2, wall_ms(), batch_of({"disk", "full"}));
  history.wait_indexed();
  const auto before = answers();
  const auto jobs_before = jobs();
  ASSERT_EQ(before[0].size(), 1u);
  writer_.reset();
  reader_.reset();
  {
    auto older = Db::open(file(), Db::Mode::read_write);
    ASSERT_TRUE(older) << older.error();
    // With no detail option, FTS5 stores full token positions. The 'rebuild' command fills the
    // index from blocks, so the stored text itself is untouched.
    ASSERT_TRUE(older->exec(
        "DROP TABLE blocks_text;"
        " CREATE VIRTUAL TABLE blocks_text USING fts5(text, content='blocks', content_rowid='id', columnsize=0);"
        " INSERT INTO blocks_text(blocks_text) VALUES('rebuild'); PRAGMA user_version = 2;"));
  }

  auto opened = open_history_file(file());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->warning);
  EXPECT_NE(opened->warning->find("new layout"), std::string::npos) << *opened->warning;
  // The trailing dot catches the .corrupt- and .older- names but not history.sqlite3 itself or its
  // -wal and -shm files.
  EXPECT_TRUE(set_aside("history.sqlite3.").empty()) << "nothing moved aside";
  HistoryWriter migrated(std::move(opened->db), {});
  EXPECT_EQ(answers(), before) << "read from the blocks while the index is rebuilt";
  migrated.wait_indexed();
  EXPECT_EQ(answers(), before);
  EXPECT_EQ(jobs(), jobs_before);
  // Four lines from run a and two from run b.
  EXPECT_EQ(count("SELECT count(*) FROM lines"), 6);
}

TEST_F(HistoryFileTest, TheReaderNeverCreatesAFile) {
  auto opened = open_history_reader(file());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no history has been kept yet (" + file().string() + ")");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A writer process killed at random moments: the file always opens, passes SQLite's own check,
// and holds at least every line the writer had seen committed.
TEST_F(HistoryFileTest, KillNineAtAnyMomentKeepsWhatWasCommitted) {
  std::filesystem::create_directories(file().parent_path());
  std::mt19937 random(27);
  for (int round = 0; round < 12; ++round) {
    int out[2];
    // Close-on-exec spares descriptor 1, as dup2 clears the flag on the copy. Once the parent
    // closes its write end, a dead helper gives end of file instead of a read that blocks for
    // ever.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::execl(WRITER_HELPER, WRITER_HELPER, file().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* reports = ::fdopen(out[0], "r");
    unsigned long long committed = 0;
    // From 1 to 20 reports, so at least one commit is seen before the kill.
    int wanted = 1 + static_cast<int>(random() % 20);
    for (int seen = 0; seen < wanted && std::fscanf(reports, "%llu", &committed) == 1; ++seen) {
    }
    // The writer runs on for up to 2999 microseconds, so the kill can land in the middle of a
    // later commit.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(reports);
    // A helper that ended by itself, as with 127 after a failed exec, does not count as killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    auto opened = open_history_file(file());
    ASSERT_TRUE(opened) << opened.error();
    // A warning would mean the killed writer's file was taken for something other than a sound,
    // current one.
    ASSERT_FALSE(opened->warning) << *opened->warning;
    auto check = opened->db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step().value_or(false));
    EXPECT_EQ(check->text(0), "ok") << "round " << round;
    // The file is carried from round to round, so the count is limited to the newest run. It may
    // exceed the last number read, because commits go on until the kill.
    auto lines = opened->db.prepare("SELECT count(*) FROM lines WHERE run = (SELECT max(id) FROM runs)");
    ASSERT_TRUE(lines && lines->step().value_or(false));
    EXPECT_GE(static_cast<unsigned long long>(lines->integer(0)), committed) << "round " << round;
    EXPECT_GT(committed, 0u);
  }
}

}  // namespace
}  // namespace reduri::test
