/*
 * Checks the login entry as text and as a file. Entries from autostart_entry are read back by
 * exec_of, so that odd paths are judged by the arguments they yield, and a second test pins the
 * exact escaped text. The fixture's tests let set_autostart write and remove the entry in a
 * temporary folder, and follow installed_executable through the replacement of a running program.
 */
#include "app/autostart.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

namespace fs = std::filesystem;

// The program and arguments a desktop reads from the entry's Exec key: the key file's unescaping,
// then the Exec key's quoting, which GLib's shell-word parser reads the same way.
std::vector<std::string> exec_of(const std::string& entry) {
  g_autoptr(GKeyFile) keys = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(keys, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) << entry;
  // The first of two layers of escaping comes off here, the second in g_shell_parse_argv. For
  // /a\b/app the file holds four backslashes, this call leaves two, and the shell parser leaves
  // one.
  g_autofree char* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  g_auto(GStrv) argv = nullptr;
  EXPECT_TRUE(exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << entry;
  std::vector<std::string> words;
  // When parsing failed argv is still null, and the empty list returned makes the caller's
  // comparison fail instead of crashing.
  for (char** word = argv; word && *word; ++word) words.emplace_back(*word);
  return words;
}

TEST(AutostartEntry, LaunchesTheExecutableHiddenWhateverItsPathHolds) {
  for (std::string path : {"/usr/bin/vornako-reduri", "/home/a b/My Apps/vornako-reduri",
                           "/opt/it's \"odd\"/$HOME/`x`/back\\slash/vornako-reduri", "/tmp/tab\there/#1;(x)|y&z<>~*?"}) {
    SCOPED_TRACE(path);
    auto entry = autostart_entry(path);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\nName=Vornako Reduri\n"));
    EXPECT_NE(entry->find("\nIcon=io.tarvel.runner-desktop\n"), std::string::npos);
    EXPECT_EQ(exec_of(*entry), (std::vector<std::string>{path, "--hidden"}));
  }
}

// Percent signs are checked here as text because exec_of cannot undo them: doubling belongs to the
// Exec key's field codes, which GLib's shell parser does not know, so it would return 100%%
// unchanged.
TEST(AutostartEntry, QuotesReservedCharactersAndDoublesPercentSigns) {
  struct Case {
    std::string path;
    std::string exec;
  };
  for (const auto& c : std::vector<Case>{
           {"/usr/bin/vornako-reduri", "Exec=/usr/bin/vornako-reduri --hidden\n"},
           {"/opt/100%/app", "Exec=/opt/100%%/app --hidden\n"},
           {"/a b/app", "Exec=\"/a b/app\" --hidden\n"},
           {"/a$b/app", "Exec=\"/a\\\\$b/app\" --hidden\n"},
           {"/a\\b/app", "Exec=\"/a\\\\\\\\b/app\" --hidden\n"},
           {"/a\nb/app", "Exec=\"/a\\nb/app\" --hidden\n"},
       }) {
    SCOPED_TRACE(c.path);
    auto entry = autostart_entry(c.path);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\n" + c.exec), std::string::npos) << *entry;
  }
}

TEST(AutostartEntry, RefusesAPathThatIsNotUtf8) {
  auto entry = autostart_entry("/opt/\xff/app");
  ASSERT_FALSE(entry);
  // The byte \xff comes back as U+FFFD, ef bf bd in UTF-8, so the message itself is valid text.
  EXPECT_EQ(entry.error(), "cannot start at login: the application's path /opt/\xef\xbf\xbd/app is not UTF-8 text");
}

class AutostartFileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Built from dir, which must therefore be declared first. The autostart folder does not exist
  // yet, so the first write has to create it.
  fs::path entry = dir.path() / "autostart" / "io.tarvel.runner-desktop.desktop";
};

TEST_F(AutostartFileTest, IsWrittenThenRemovedAndRemovingNothingIsNoError) {
  ASSERT_TRUE(set_autostart(true, entry, "/usr/bin/vornako-reduri"));
  EXPECT_EQ(test::read_bytes(entry), *autostart_entry("/usr/bin/vornako-reduri"));
  ASSERT_TRUE(set_autostart(false, entry, "/usr/bin/vornako-reduri"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(set_autostart(false, entry, "/usr/bin/vornako-reduri"));
}

TEST_F(AutostartFileTest, FailuresSayWhatCouldNotBeDone) {
  // A folder under the temporary file's name makes opening it for writing fail, which also shows
  // that the entry is written by way of that name.
  fs::create_directories(entry.string() + ".tmp");
  auto written = set_autostart(true, entry, "/usr/bin/vornako-reduri");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot write " + entry.string() + ".tmp: Is a directory (os error 21)");

  // Now the entry's own path is a folder with something in it, which a plain remove refuses.
  fs::create_directories(entry / "in-the-way");
  auto removed = set_autostart(false, entry, "/usr/bin/vornako-reduri");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "cannot remove " + entry.string() + ": Directory not empty (os error 39)");
}

// A package upgrade puts the new program in place by renaming it over the old one while the old
// one still runs: the entry must name the path, not "{path} (deleted)".
TEST_F(AutostartFileTest, TheExecutableIsWhereItWasInstalledAlsoAfterAnUpgradeReplacedIt) {
  const fs::path installed = dir.path() / "bin" / "vornako-reduri";
  fs::create_directories(installed.parent_path());
  fs::copy_file("/bin/sleep", installed);
  const std::string program = installed.string();
  const char* argv[] = {program.c_str(), "30", nullptr};
  pid_t pid = -1;
  // This must be an ASSERT: after a failed spawn pid could still be -1, and kill(-1, SIGKILL) at
  // the end would hit each process the user may signal. The checks after it are EXPECTs, so that a
  // failed one still reaches the kill and the waitpid.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const fs::path exe_link = "/proc/" + std::to_string(pid) + "/exe";
  EXPECT_EQ(installed_executable(exe_link), installed);

  // The new program is copied beside the old one and renamed, since Linux refuses to open a
  // running executable for writing. The rename unlinks the old file, and the kernel then adds "
  // (deleted)" to the link's target.
  fs::copy_file("/bin/sleep", installed.string() + ".new");
  fs::rename(installed.string() + ".new", installed);
  // Confirms that the link really carries the suffix; without it the next check would prove
  // nothing.
  EXPECT_TRUE(fs::read_symlink(exe_link).string().ends_with(" (deleted)"));
  EXPECT_EQ(installed_executable(exe_link), installed);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(AutostartPath, LivesInTheDesktopsAutostartFolder) {
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(autostart_entry_path(), "/cfg/autostart/io.tarvel.runner-desktop.desktop");
}

}  // namespace
}  // namespace reduri
