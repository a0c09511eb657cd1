// Confined runs under the kernel's real Landlock: what a confined agent and everything it starts
// may and may not write, on both launch paths (tracked, and inside a cgroup).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "os/landlock.h"
#include "support/cgroups.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct Attempt {
  std::string label;
  std::string command;  // run by /bin/sh in the confined agent
  bool allowed;
};

// The folders of one test: a workspace and a temporary folder the run may write; a home, another
// runtime's workspace and the application's configuration that it may not.
struct Folders {
  TempDir dir;
  fs::path workspace = dir.path() / "workspace", temp = dir.path() / "tmp", home = dir.path() / "home",
           other = dir.path() / "other-workspace", config = dir.path() / "home/.config/tarvel-runner";
  Folders() {
    for (const auto& folder : {workspace, temp, other, config}) fs::create_directories(folder);
    write_file(home / "notes", "mine\n");
    write_file(config / "runtimes.json", "[]\n");
    write_file(other / "main.c", "int main;\n");
  }
  RecipeConfinement confinement(int abi) const {
    return {.writable = {{workspace.string(), WriteAccess::tree},
                         {temp.string(), WriteAccess::tree},
                         {"/dev/null", WriteAccess::device}},
            .abi = abi};
  }
};

std::vector<Attempt> attempts(const Folders& f, int abi) {
  std::string ws = f.workspace, tmp = f.temp, home = f.home, other = f.other, conf = f.config;
  std::vector<Attempt> list{
      {"workspace write", fmt::format("echo x > {0}/a && echo y >> {0}/a", ws), true},
      {"workspace rename and remove", fmt::format("mv {0}/a {0}/b && mkdir {0}/d && rmdir {0}/d && rm {0}/b", ws), true},
      {"temporary folder", fmt::format("echo x > {}/t", tmp), true},
      {"/dev/null", "echo x > /dev/null", true},
      {"home create", fmt::format("echo x > {}/new", home), false},
      {"home change", fmt::format("echo x >> {}/notes", home), false},
      {"home truncate", fmt::format(": > {}/notes", home), false},
      {"home rename", fmt::format("mv {0}/notes {0}/renamed", home), false},
      {"home remove", fmt::format("rm -f {}/notes", home), false},
      {"home folder", fmt::format("mkdir {}/d", home), false},
      {"move out of home", fmt::format("mv {}/notes {}/stolen", home, ws), false},
      {"other workspace", fmt::format("echo x > {}/main.c", other), false},
      {"configuration", fmt::format("echo x > {}/runtimes.json", conf), false},
      {"grandchild in a new session, environment cleared",
       fmt::format("setsid -w env -i /bin/sh -c 'echo x > {}/escaped'", home), false},
  };
  if (abi >= 2) list.push_back({"move between writable folders", fmt::format("echo x > {}/m && mv {}/m {}/m", ws, ws, tmp), true});
  if (abi >= 6) list.push_back({"signal to the supervising process", fmt::format("kill -CONT {}", ::getpid()), false});
  return list;
}

std::string script_of(const std::vector<Attempt>& list) {
  std::string script;
  for (const auto& attempt : list) {
    script += fmt::format("if ({}) 2>/dev/null; then echo '{}: allowed'; else echo '{}: refused'; fi\n",
                          attempt.command, attempt.label, attempt.label);
  }
  return script + "echo END\n";
}

// Runs `recipe` in `containment` until its END line and returns its log.
std::vector<std::string> confined_run(const Recipe& recipe, Containment& containment) {
  auto logs = std::make_shared<LogTable>();
  auto env = quiet_shell_env();
  auto run = spawn(recipe, logs, "r", *env, containment);
  EXPECT_TRUE(run) << run.error();
  if (!run) return {};
  test_loop().run([&] { (*run)->watch(test_loop(), ExitWatch::pidfd, [] {}); });
  auto ended = [&] {
    std::lock_guard lock(logs->mutex);
    auto& lines = logs->logs["r"].lines;
    return !lines.empty() && lines.back().text == "END";
  };
  EXPECT_TRUE(eventually(ended));
  RunContainment* place = &(*run)->containment();
  containment.end(std::span(&place, 1), stop_sequence(std::chrono::seconds(3)), false);
  (*run)->finish();
  std::vector<std::string> lines;
  std::lock_guard lock(logs->mutex);
  for (const auto& line : logs->logs["r"].lines) lines.emplace_back(line.text);
  return lines;
}

void expect_confined(Containment& containment) {
  int abi = landlock_abi();
  Folders f;
  auto list = attempts(f, abi);
  auto recipe = shell_recipe(script_of(list));
  recipe.confinement = f.confinement(abi);
  auto lines = confined_run(recipe, containment);
  for (const auto& attempt : list) {
    auto want = fmt::format("{}: {}", attempt.label, attempt.allowed ? "allowed" : "refused");
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  }
  EXPECT_EQ(read_bytes(f.home / "notes"), "mine\n");
  EXPECT_EQ(read_bytes(f.config / "runtimes.json"), "[]\n");
  EXPECT_EQ(read_bytes(f.other / "main.c"), "int main;\n");
  EXPECT_FALSE(fs::exists(f.home / "escaped"));
}

TEST(Confinement, AConfinedRunWritesOnlyInItsFoldersWhenTracked) {
  if (landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  expect_confined(test_tracking());
}

TEST(Confinement, AConfinedRunWritesOnlyInItsFoldersInsideACgroup) {
  if (landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  auto home = test_cgroup_home();
  if (!home) GTEST_SKIP() << "no writable cgroup v2 hierarchy here";
  CgroupContainment containment(home);
  expect_confined(containment);
}

TEST(Confinement, AnUnconfinedRunStillWritesEverywhere) {
  Folders f;
  auto lines = confined_run(shell_recipe(fmt::format("echo x >> {}/notes && echo wrote; echo END", f.home.string())),
                            test_tracking());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "wrote"), lines.end());
}

// The ruleset as the kernel takes it: folders that do not exist are named and left out, a
// symlinked folder is the folder it points to, and a file given as a folder gets file rights.
TEST(Confinement, TheRulesetResolvesWhatItIsGiven) {
  if (landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  write_file(dir.path() / "file", "");
  std::vector<WritableFolder> given{{(dir.path() / "link").string(), WriteAccess::tree},
                                    {(dir.path() / "missing").string(), WriteAccess::tree},
                                    {(dir.path() / "file").string(), WriteAccess::tree},
                                    {"/dev/pts", WriteAccess::device}};
  auto ruleset = make_ruleset(given, landlock_abi());
  ASSERT_TRUE(ruleset) << ruleset.error().text();
  EXPECT_EQ(ruleset->missing, std::vector<std::string>{(dir.path() / "missing").string()});
  std::vector<WritableFolder> added{{(dir.path() / "real").string(), WriteAccess::tree},
                                    {(dir.path() / "file").string(), WriteAccess::tree},
                                    {"/dev/pts", WriteAccess::device}};
  EXPECT_EQ(ruleset->added, added);
}

// Which rights each ABI handles and grants: every later ABI keeps the earlier ones, a device never
// gets the right to make or remove anything, and a file never gets a folder's rights.
TEST(Confinement, RightsGrowWithTheAbiAndStayWithinWhatIsHandled) {
  EXPECT_EQ(handled_fs_access(0), 0U);
  EXPECT_EQ(scoped_access(5), 0U);
  EXPECT_NE(scoped_access(6), 0U);
  for (int abi = 1; abi <= 7; ++abi) {
    SCOPED_TRACE(abi);
    EXPECT_EQ(handled_fs_access(abi) & handled_fs_access(abi - 1), handled_fs_access(abi - 1));
    EXPECT_EQ(allowed_fs_access(WriteAccess::tree, abi, true), handled_fs_access(abi));
    auto device = allowed_fs_access(WriteAccess::device, abi, true);
    EXPECT_EQ(device & ~handled_fs_access(abi), 0U);
    EXPECT_EQ(device & LANDLOCK_ACCESS_FS_REMOVE_FILE, 0U);
    EXPECT_EQ(allowed_fs_access(WriteAccess::tree, abi, false) & LANDLOCK_ACCESS_FS_MAKE_REG, 0U);
  }
  EXPECT_EQ(handled_fs_access(1) & LANDLOCK_ACCESS_FS_REFER, 0U);
  EXPECT_NE(handled_fs_access(2) & LANDLOCK_ACCESS_FS_REFER, 0U);
}

}  // namespace
}  // namespace reduri
