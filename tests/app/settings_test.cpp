/*
 * Tests the settings file from loading to rewriting, with a second Settings object on the same
 * path standing for the next launch. Loading sorts problems into two kinds: one unusable value
 * falls back alone, while a file that cannot be parsed as a whole is moved aside. update() lets a
 * callback edit the values, then writes the file through a temporary one, and on failure leaves
 * both file and memory as they were. Members the program does not know are carried through each
 * rewrite.
 */
#include "app/settings.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

namespace fs = std::filesystem;

using test::backups_of;
using test::read_bytes;
using test::write_file;

class SettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path file = dir.path() / "tarvel-runner" / "settings.json";

  // Changes two values that are both off by default, so that the update really has something to
  // write.
  static void turn_both_on(SettingsValues& values) {
    values.start_at_login = true;
    values.resume_runtimes = true;
  }
};

TEST_F(SettingsTest, MissingFileGivesTheDefaultsAndAnUpdateSurvivesTheNextLaunch) {
  Settings settings(file);
  EXPECT_EQ(settings.values(), SettingsValues{});
  EXPECT_FALSE(settings.load_warning());
  auto updated = settings.update([](SettingsValues& values) {
    values.resume_runtimes = true;
    values.runtimes_to_resume = {"a", "b"};
  });
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(Settings(file).values(),
            (SettingsValues{.start_at_login = false, .resume_runtimes = true, .runtimes_to_resume = {"a", "b"},
                            .history = {}}));
  // The temporary file must be gone after a successful update.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(SettingsTest, LimitsAreKeptByRuntimeIdAndAnEmptyOneIsDropped) {
  Settings settings(file);
  ASSERT_TRUE(settings.update([](SettingsValues& values) {
    // 4ULL << 30 is 4294967296 bytes, which the file shows as "4G". The unsigned 64-bit literal
    // matters, as 4 << 30 does not fit in an int.
    values.runtime_limits["a"] = {.memory_bytes = 4ULL << 30, .cpus = 1.5, .tasks = 512};
    // No limit is set for `b`, so its entry is not written, and only `a` is left after the reload.
    values.runtime_limits["b"] = {};
  }));
  EXPECT_NE(read_bytes(file).find(R"("runtime_limits": {
    "a": {
      "memory": "4G",
      "cpus": 1.5,
      "tasks": 512
    }
  })"),
            std::string::npos)
      << read_bytes(file);
  auto again = Settings(file).values().runtime_limits;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again["a"], (RunLimits{.memory_bytes = 4ULL << 30, .cpus = 1.5, .tasks = 512}));
}

// One value this version cannot use costs that value alone: the rest of the file is read, the
// warning names it, and it stays in the file through other changes until it is set itself.
TEST_F(SettingsTest, AValueThatCannotBeUsedFallsBackAloneAndStaysUntilSet) {
  // Each case holds one bad value, often next to a good one that must still be read. The callback
  // picks a value other than the fallback, since an update that changes nothing would not write.
  struct Case {
    const char* bad;      // members, one of them holding the bad value
    const char* pointer;  // where the bad value is; its name is in the warning
    std::function<void(SettingsValues&)> set;
    Json set_value;  // what the file holds there once the value is set
  } cases[] = {
      {R"("start_at_login": "yes")", "/start_at_login", [](SettingsValues& v) { v.start_at_login = true; }, true},
      {R"("runtimes_to_resume": ["a", 1])", "/runtimes_to_resume",
       [](SettingsValues& v) { v.runtimes_to_resume = {"b"}; }, Json::array({"b"})},
      {R"("inhibit_suspend": 0)", "/inhibit_suspend", [](SettingsValues& v) { v.inhibit_suspend = false; }, false},
      {R"("history": {"max_age_days": 0, "max_size_mib": 32})", "/history/max_age_days",
       [](SettingsValues& v) { v.history.max_age_days = 7; }, 7},
      {R"("history": {"keep": 1, "max_size_mib": 32})", "/history/keep",
       [](SettingsValues& v) { v.history.keep = false; }, false},
      {R"("runtime_limits": {"a": {"cpus": 0.005, "tasks": 64}})", "/runtime_limits/a/cpus",
       [](SettingsValues& v) { v.runtime_limits["a"].cpus = 2; }, 2.0},
      {R"("runtime_limits": {"a": {"memory": "lots", "tasks": 64}})", "/runtime_limits/a/memory",
       [](SettingsValues& v) { v.runtime_limits["a"].memory_bytes = 1ULL << 30; }, "1G"},
      {R"("confinement": {"a": {"on": "yes", "also_writable": [], "later": 1}})", "/confinement/a",
       [](SettingsValues& v) { v.confinement["a"] = {.on = false, .also_writable = {"/srv/x"}}; },
       Json{{"on", false}, {"also_writable", {"/srv/x"}}, {"later", 1}}},
  };
  for (const auto& [bad, pointer, set, set_value] : cases) {
    SCOPED_TRACE(bad);
    write_file(file, std::string(R"({"resume_runtimes": true, )") + bad + "}");
    const Json::json_pointer at(pointer);
    // Taken from the file before loading, to compare with what stands there after an unrelated
    // update.
    const Json bad_value = Json::parse(read_bytes(file))[at];
    // Turns the pointer into the name used in warnings: "/history/max_age_days" loses its first
    // slash and becomes "history.max_age_days".
    std::string name = std::string(pointer).substr(1);
    std::replace(name.begin(), name.end(), '/', '.');
    {
      Settings settings(file);
      ASSERT_TRUE(settings.load_warning());
      EXPECT_NE(settings.load_warning()->find("`" + name + "`"), std::string::npos) << *settings.load_warning();
      EXPECT_TRUE(backups_of(file).empty()) << "the file is not damaged";
      SettingsValues values = settings.values();
      EXPECT_TRUE(values.resume_runtimes) << "the rest is read";
      if (name.starts_with("runtime_limits")) {
        // Only the bad limit is dropped: `tasks` is still 64, and the unusable `cpus` or `memory`
        // counts as unset.
        EXPECT_EQ(values.runtime_limits["a"], (RunLimits{.memory_bytes = {}, .cpus = {}, .tasks = 64}));
      }
      if (name.starts_with("confinement")) {
        EXPECT_TRUE(values.confinement["a"].on) << "a switch that guards falls back to its safe side";
      }
      if (name.starts_with("history")) {
        EXPECT_EQ(values.history.max_size_mib, 32);
      }
      // Changes a good value from true to false, which forces a rewrite while the bad value has
      // not been set.
      ASSERT_TRUE(settings.update([](SettingsValues& v) { v.resume_runtimes = false; }));
      EXPECT_EQ(Json::parse(read_bytes(file))[at], bad_value) << "kept through another change";
      ASSERT_TRUE(settings.update(set));
    }
    // Setting the value replaces the bad one. For `confinement` the expected object still has
    // `later`, so unknown members survive even inside an entry that was unusable.
    EXPECT_EQ(Json::parse(read_bytes(file))[at], set_value);
    // Once the bad value has been replaced, the next load has nothing left to warn about.
    EXPECT_FALSE(Settings(file).load_warning()) << read_bytes(file);
  }
}

TEST_F(SettingsTest, ALaterVersionsMemberInsideARuntimesLimitsIsKept) {
  write_file(file, R"({"runtime_limits": {"a": {"io_weight": 50, "tasks": 64}}})");
  Settings settings(file);
  EXPECT_FALSE(settings.load_warning());
  EXPECT_EQ(settings.values().runtime_limits["a"], (RunLimits{.memory_bytes = {}, .cpus = {}, .tasks = 64}));
  // The new limits drop `tasks` and add `cpus`. The rewrite removes the one, appends the other as
  // 1.0 and leaves `io_weight` where it was, because it merges into the old object instead of
  // replacing it.
  ASSERT_TRUE(settings.update([](SettingsValues& v) { v.runtime_limits["a"] = {.memory_bytes = {}, .cpus = 1, .tasks = {}}; }));
  EXPECT_NE(read_bytes(file).find(R"("a": {
      "io_weight": 50,
      "cpus": 1.0
    })"),
            std::string::npos)
      << read_bytes(file);
}

TEST_F(SettingsTest, UnknownMembersAreKeptWhereTheyStand) {
  write_file(file, R"({"theme": {"dark": true}, "start_at_login": false, "later": [1, 2]})");
  Settings settings(file);
  ASSERT_TRUE(settings.update(turn_both_on));
  // Known members already in the file are changed in place, and the missing ones are appended with
  // their current values. Runtime limits and confinement are empty here and are not written.
  EXPECT_EQ(read_bytes(file),
            "{\n  \"theme\": {\n    \"dark\": true\n  },\n  \"start_at_login\": true,\n  \"later\": [\n    1,\n    2\n  ],\n"
            "  \"resume_runtimes\": true,\n  \"runtimes_to_resume\": [],\n  \"inhibit_suspend\": true,\n"
            "  \"history\": {\n    \"keep\": true,\n    \"max_age_days\": 14,\n    \"max_size_mib\": 256\n  }\n}");
}

TEST_F(SettingsTest, TheHistorysSettingsAreRead) {
  write_file(file, R"({"history": {"keep": false, "max_age_days": 3}})");
  // `max_size_mib` is not in the file and takes its default of 256, without affecting the two
  // members that are.
  EXPECT_EQ(Settings(file).values().history, (HistorySettings{.keep = false, .max_age_days = 3, .max_size_mib = 256}));
}

TEST_F(SettingsTest, AnUpdateThatChangesNothingLeavesTheFileAlone) {
  Settings settings(file);
  ASSERT_TRUE(settings.update([](SettingsValues&) {}));
  // The values are compared before writing, so a first launch that changes nothing creates no
  // file.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsTest, DamagedFileIsMovedAsideIntactWithAWarningAndTheDefaultsApply) {
  // An empty file, a root that is not an object, text cut short, a repeated member and a byte that
  // is not UTF-8 each condemn the whole file, not just one value.
  for (std::string damaged : {"", "[]", "{\"start_at_login\": tru",
                              R"({"resume_runtimes": true, "resume_runtimes": false})", "{\"x\": \"\xff\"}"}) {
    SCOPED_TRACE(damaged);
    write_file(file, damaged);
    Settings settings(file);
    EXPECT_EQ(settings.values(), SettingsValues{});
    auto backups = backups_of(file);
    ASSERT_EQ(backups.size(), 1u);
    // The backup holds the exact bytes, so whatever was in the damaged file can still be recovered
    // by hand.
    EXPECT_EQ(read_bytes(backups[0]), damaged);
    ASSERT_TRUE(settings.load_warning());
    EXPECT_TRUE(settings.load_warning()->starts_with("settings file was corrupt (")) << *settings.load_warning();
    EXPECT_TRUE(settings.load_warning()->ends_with(") — moved to " + backups[0].string() + " and starting with the defaults"));
    EXPECT_TRUE(settings.update(turn_both_on));
    // Removed so that the next round again finds exactly one backup, and so that a backup made
    // within the same second does not meet a name already taken.
    fs::remove(backups[0]);
  }
}

TEST_F(SettingsTest, DamagedFileThatCannotBeMovedAsideIsNeverOverwritten) {
  write_file(file, "not json");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Backup names end in the current second. Taking the names for now and the four seconds after it
  // means that the load finds its name in use, even if the clock moves on in between.
  for (int ahead = 0; ahead < 5; ++ahead) write_file(file.string() + ".corrupt-" + std::to_string(now + ahead), "older");
  Settings settings(file);
  ASSERT_TRUE(settings.load_warning());
  EXPECT_TRUE(settings.load_warning()->ends_with(
      "could not be backed up (File exists (os error 17)) — settings will NOT be saved until this is resolved"));
  auto updated = settings.update(turn_both_on);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "refusing to overwrite a settings file that could not be backed up — see the load warning");
  // The damaged file is the only copy left, so the update is refused and neither the file nor the
  // values change.
  EXPECT_EQ(read_bytes(file), "not json");
  EXPECT_EQ(settings.values(), SettingsValues{});
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFileAndTheOldValues) {
  Settings settings(file);
  ASSERT_TRUE(settings.update([](SettingsValues& values) { values.resume_runtimes = true; }));
  std::string before = read_bytes(file);
  fs::create_directories(file.string() + ".tmp");  // the temporary file cannot be created
  auto updated = settings.update([](SettingsValues& values) { values.runtimes_to_resume = {"a"}; });
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().find("Is a directory (os error 21)"), std::string::npos) << updated.error();
  EXPECT_EQ(read_bytes(file), before);
  // Values in memory change only after the file has been written, so the two agree even after a
  // failed update.
  EXPECT_TRUE(settings.values().runtimes_to_resume.empty());
}

TEST_F(SettingsTest, ConcurrentUpdatesAreNeverLost) {
  Settings settings(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Each update reads the list, appends and writes it back. If two could overlap, one append
        // would be lost and the total would fall below 4 x 10 = 40.
        ASSERT_TRUE(settings.update([&](SettingsValues& values) {
          values.runtimes_to_resume.push_back(std::to_string(t) + "-" + std::to_string(i));
        }));
      }
    });
  }
  // All threads must have ended before the values are counted and compared with a fresh load of
  // the file.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(settings.values().runtimes_to_resume.size(), 40u);
  EXPECT_EQ(Settings(file).values(), settings.values());
}

}  // namespace
}  // namespace reduri
