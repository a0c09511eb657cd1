// Saving a file from the window: written whole off the window's thread, answered on it, and a
// failed write answered with GIO's message and no harm to what was there.
#include "window/save_file.h"

#include <filesystem>
#include <optional>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_file;

struct Answer {
  Result<void> result;
  std::thread::id thread;
};

// Saves and runs the default main context until the answer came (at most 30 s).
std::optional<Answer> save_and_wait(const std::filesystem::path& path, std::string bytes) {
  std::optional<Answer> answer;
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  save_file(path.string(), std::move(bytes), [&](Result<void> result) {
    answer = Answer{std::move(result), std::this_thread::get_id()};
    g_main_loop_quit(loop);
  });
  const guint timeout = g_timeout_add_seconds(30, [](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  if (answer) g_source_remove(timeout);
  return answer;
}

TEST(SaveFileTest, WritesEveryByteOverAnExistingFileAndAnswersOnTheCallingThread) {
  TempDir dir;
  const auto path = dir.path() / "Alpha 2026-03-09.log";
  write_file(path, std::string(40 << 20, 'o'));  // longer than what replaces it
  // 500 lines of 64 KiB, the most the panel shows, with bytes that are not text.
  std::string log;
  for (int i = 0; i < 500; ++i) log += std::string(64 << 10, static_cast<char>('a' + i % 26)) + '\0' + "\xff\n";

  const auto answer = save_and_wait(path, log);

  ASSERT_TRUE(answer.has_value()) << "no answer within 30 s";
  EXPECT_TRUE(answer->result.has_value()) << answer->result.error();
  EXPECT_EQ(answer->thread, std::this_thread::get_id());
  EXPECT_TRUE(read_bytes(path) == log) << "the file holds " << std::filesystem::file_size(path) << " bytes";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(SaveFileTest, AFailedWriteAnswersWithTheReasonAndLeavesWhatWasThere) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "a folder");
  write_file(dir.path() / "a folder" / "kept.txt", "kept");
  struct Case {
    std::filesystem::path path;
    const char* reason;
  } cases[] = {
      {dir.path() / "no such folder" / "x.log", "No such file or directory"},
      {dir.path() / "a folder", "Is a directory"},
      {dir.path() / "a folder" / "kept.txt" / "x.log", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = save_and_wait(c.path, "new text\n");
    ASSERT_TRUE(answer.has_value()) << "no answer within 30 s";
    ASSERT_FALSE(answer->result.has_value());
    EXPECT_EQ(answer->result.error(), "Error opening file “" + c.path.string() + "”: " + c.reason);
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
  }
  EXPECT_EQ(read_bytes(dir.path() / "a folder" / "kept.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no such folder"));
}

}  // namespace
}  // namespace reduri
