/*
 * Drives a Store through real files in a temporary folder and checks what it loads, what it saves
 * and what it leaves alone when something goes wrong. A test prepares the bytes at the fixture's
 * path where it needs any, loads them, changes the profiles in memory, saves, and compares the
 * file or the error text. How the load went decides what a later save may do: once a damaged file
 * is moved aside saving works, while one that cannot be moved or read makes saves refuse. The last
 * test checks only how the default path follows the environment.
 */
#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/store.h"
#include "support/files.h"
#include "support/profiles.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

namespace fs = std::filesystem;

using test::backups_of;
using test::profile;
using test::read_bytes;
using test::write_file;

class StoreTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Must come after dir, because members are initialised in declaration order and this path is
  // built from it. Only the path is made here: the tarvel-runner folder does not exist yet, so a
  // first save has to create it.
  fs::path file = dir.path() / "tarvel-runner" / "runtimes.json";
};

TEST_F(StoreTest, MissingFileStartsEmptyAndFirstSaveCreatesFolderAndFile) {
  Store store = Store::load(file);
  EXPECT_TRUE(store.runtimes().empty());
  EXPECT_FALSE(store.load_warning());
  store.upsert(profile("rt1"));
  ASSERT_TRUE(store.save());
  EXPECT_EQ(Store::load(file).runtimes(), store.runtimes());
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(StoreTest, WritesTwoSpacePrettyJsonWithoutFinalNewline) {
  Store store = Store::load(file);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_bytes(file), "[]");

  auto rt = profile("rt1", "Caf\xc3\xa9 \"quoted\" \\ \x01");
  rt.repo_mappings.push_back({"o/r", "/src/r", ""});
  store.upsert(rt);
  ASSERT_TRUE(store.save());
  // Comparing the whole text also fixes the order of the members, which a comparison of parsed
  // JSON could miss.
  EXPECT_EQ(read_bytes(file),
            "[\n  {\n    \"id\": \"rt1\",\n    \"name\": \"Caf\xc3\xa9 \\\"quoted\\\" \\\\ \\u0001\",\n"
            "    \"base_url\": \"https://board.example\",\n    \"runtime_id\": \"rt-board-1\",\n    \"engine\": \"claude\",\n"
            "    \"claude_binary\": \"\",\n    \"codex_binary\": \"\",\n    \"grok_binary\": \"\",\n"
            "    \"grok_exec_write_args\": \"\",\n    \"claude_permission_mode\": \"bypassPermissions\",\n"
            "    \"workdir_root\": \"\",\n    \"delivery\": \"\",\n    \"use_cwd\": false,\n    \"inplace\": false,\n"
            "    \"allow_dirty\": false,\n    \"repo_mappings\": [\n      {\n        \"full_name\": \"o/r\",\n"
            "        \"path\": \"/src/r\",\n        \"subdir\": \"\"\n      }\n    ],\n    \"poll_interval\": 15,\n"
            "    \"poll_max_interval\": 60,\n    \"job_ttl\": 3600,\n    \"github_api_base\": \"\",\n"
            "    \"allowed_callback_hosts\": \"\"\n  }\n]");
}

TEST_F(StoreTest, SavingFillsDefaultsAndDropsUnknownMembers) {
  // These five members are enough for a load without a warning. job_ttl is absent and comes out as
  // 3600; color is read without complaint but not written back.
  write_file(file, R"([{"id":"a","name":"n","base_url":"u","runtime_id":"r","engine":"codex","color":"red"}])");
  Store store = Store::load(file);
  ASSERT_FALSE(store.load_warning());
  ASSERT_TRUE(store.save());
  std::string saved = read_bytes(file);
  EXPECT_EQ(saved.find("color"), std::string::npos);
  EXPECT_NE(saved.find("\"job_ttl\": 3600"), std::string::npos);
}

TEST_F(StoreTest, UpsertReplacesInPlaceOrAppends) {
  Store store = Store::load(file);
  store.upsert(profile("a"));
  store.upsert(profile("b"));
  // The id decides: this second "a" takes over slot 0 instead of adding an entry, so four upserts
  // leave three profiles and "c" lands at index 2.
  store.upsert(profile("a", "Renamed"));
  store.upsert(profile("c"));
  ASSERT_EQ(store.runtimes().size(), 3u);
  EXPECT_EQ(store.runtimes()[0].name, "Renamed");
  EXPECT_EQ(store.runtimes()[2].id, "c");
}

TEST_F(StoreTest, RemoveDropsEveryProfileWithTheIdAndKeepsOrder) {
  write_file(file, R"([{"id":"a","name":"1","base_url":"u","runtime_id":"r","engine":"grok"},
                        {"id":"b","name":"2","base_url":"u","runtime_id":"r","engine":"grok"},
                        {"id":"a","name":"3","base_url":"u","runtime_id":"r","engine":"grok"}])");
  Store store = Store::load(file);
  store.remove("a");
  store.remove("unknown");
  ASSERT_EQ(store.runtimes().size(), 1u);
  EXPECT_EQ(store.runtimes()[0].id, "b");
}

TEST_F(StoreTest, DamagedFileIsMovedAsideIntactAndTheStoreStartsFresh) {
  // Four kinds of damage: no content, an object where a list belongs, a list cut off midway, and a
  // profile without its engine.
  for (std::string damaged : {"", "{}", "[{\"id\":\"a\"", R"([{"id":"a","name":"n","base_url":"u","runtime_id":"r"}])"}) {
    SCOPED_TRACE(damaged);
    write_file(file, damaged);
    auto before = std::chrono::system_clock::now();
    Store store = Store::load(file);
    EXPECT_TRUE(store.runtimes().empty());
    auto backups = backups_of(file);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_bytes(backups[0]), damaged);
    // The backup's name ends in Unix seconds: runtimes.json.corrupt-1700000000 would give
    // 1700000000 here. The clock was read before the load, so the check below allows a difference
    // of two seconds.
    auto second = std::stoll(backups[0].filename().string().substr(std::string("runtimes.json.corrupt-").size()));
    auto expected = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_LE(std::abs(second - expected), 2);
    ASSERT_TRUE(store.load_warning());
    EXPECT_TRUE(store.load_warning()->starts_with("config file was corrupt ("));
    EXPECT_TRUE(store.load_warning()->ends_with(") — moved to " + backups[0].string() + " and starting fresh"));
    // The damaged bytes are kept in the backup, so saving is allowed again.
    EXPECT_TRUE(store.save());
    // The next round expects exactly one backup, and one left over from the same second would also
    // make its move fail.
    fs::remove(backups[0]);
  }
}

TEST_F(StoreTest, DamagedFileThatCannotBeMovedBlocksEverySave) {
  write_file(file, "not json");
  // Backups already taken for the next seconds make the move fail without overwriting them.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Five names cover a load up to four seconds after now was read; a later one would find a free
  // name and the move would succeed.
  for (int ahead = 0; ahead < 5; ++ahead) write_file(file.string() + ".corrupt-" + std::to_string(now + ahead), "older");
  Store store = Store::load(file);
  ASSERT_TRUE(store.load_warning());
  EXPECT_TRUE(store.load_warning()->starts_with("config file " + file.string() + " is corrupt ("));
  EXPECT_TRUE(store.load_warning()->ends_with(
      "and could not be backed up (File exists (os error 17)) — changes will NOT be saved until this is resolved"));
  store.upsert(profile("a"));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "refusing to overwrite a corrupt config that could not be backed up — see the load warning");
  EXPECT_EQ(read_bytes(file), "not json");
  EXPECT_EQ(read_bytes(file.string() + ".corrupt-" + std::to_string(now)), "older");
}

TEST_F(StoreTest, UnreadableFileIsKeptAndSavesAreRefusedSayingWhy) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string warning_part;
    std::string refusal;
  };
  // The byte 0xFF never occurs in UTF-8, and the second case puts a folder where the file should
  // be. Neither is treated like damaged JSON: no backup is made, and the refusal names the cause.
  for (const auto& c : std::vector<Case>{
           {"invalid UTF-8", [&] { write_file(file, "[\"\xff\"]"); }, "is not UTF-8 text",
            "refusing to overwrite " + file.string() + ", which is not UTF-8 text"},
           {"a folder in its place", [&] { fs::create_directories(file / "inside"); }, "is a folder, not a file",
            "cannot save to " + file.string() + ": it is a folder, not a file"},
       }) {
    SCOPED_TRACE(c.name);
    c.make();
    Store store = Store::load(file);
    EXPECT_TRUE(store.runtimes().empty());
    ASSERT_TRUE(store.load_warning());
    EXPECT_NE(store.load_warning()->find(file.string()), std::string::npos);
    EXPECT_NE(store.load_warning()->find(c.warning_part), std::string::npos) << *store.load_warning();
    store.upsert(profile("a"));
    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.refusal);
    EXPECT_TRUE(backups_of(file).empty());
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    // Clears the first case's file so that the second can create a folder of that name; remove_all
    // is needed because that folder has something in it.
    fs::remove_all(file);
  }
}

TEST_F(StoreTest, FailedWriteKeepsTheOldFile) {
  Store store = Store::load(file);
  store.upsert(profile("a"));
  ASSERT_TRUE(store.save());
  std::string before = read_bytes(file);
  fs::create_directories(file.string() + ".tmp");  // the temporary file cannot be created
  // The new profile makes the unsaved content differ from the file, so equal bytes at the end show
  // that the failed save did not touch it.
  store.upsert(profile("b"));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("Is a directory (os error 21)"), std::string::npos) << saved.error();
  EXPECT_EQ(read_bytes(file), before);
}

TEST_F(StoreTest, NoTemporaryFileOutlivesASaveOrALoad) {
  const fs::path temporary = file.string() + ".tmp";
  // Left behind by a run that was killed mid-save: gone after the next load, the file untouched.
  write_file(file, "[]");
  write_file(temporary, "[half a li");
  Store store = Store::load(file);
  EXPECT_FALSE(store.load_warning());
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(read_bytes(file), "[]");

  // The rename fails once the temporary file is written: a folder that is not empty has taken the
  // file's place since the load.
  fs::remove(file);
  fs::create_directories(file / "inside");
  store.upsert(profile("a"));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot replace " + file.string() + ": ")) << saved.error();
  // Cleaning up holds on the error path too: save removes the temporary file it had just written.
  EXPECT_FALSE(fs::exists(temporary));

  // A folder under the temporary name is not ours to delete.
  fs::remove_all(file);
  fs::create_directories(temporary / "keep");
  Store::load(file);
  EXPECT_TRUE(fs::exists(temporary / "keep"));
}

TEST(StorePath, FollowsXdgConfigHomeThenHomeThenTheCurrentFolder) {
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/cfg").set("HOME", "/home/u");
  EXPECT_EQ(default_store_path(), "/cfg/tarvel-runner/runtimes.json");
  // A relative XDG_CONFIG_HOME counts as unset, so HOME with .config decides.
  env.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(default_store_path(), "/home/u/.config/tarvel-runner/runtimes.json");
  env.clear("XDG_CONFIG_HOME").clear("HOME");
  EXPECT_EQ(default_store_path(), "./tarvel-runner/runtimes.json");
}

}  // namespace
}  // namespace reduri
