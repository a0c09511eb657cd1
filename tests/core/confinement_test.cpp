/*
 * Checks three things about confinement: the folders a runtime may write to, the edits that allow
 * and disallow make to the extra list, and the recognition of a refused write in a program's
 * output. Folder lists are compared element by element, so order counts: the workspace, then extra
 * folders, then the user's folders, then devices. The helpers below assemble expected lists in
 * that order, so that a case spells out only what is special to it.
 */
#include "core/confinement.h"

#include <gtest/gtest.h>

namespace reduri {
namespace {

using Folders = std::vector<WritableFolder>;

WritableFolder tree(std::string path) { return {std::move(path), WriteAccess::tree}; }

const Folders kDevices{{"/dev/null", WriteAccess::device},
                       {"/dev/tty", WriteAccess::device},
                       {"/dev/pts", WriteAccess::device},
                       {"/dev/ptmx", WriteAccess::device}};

Folders with_devices(Folders folders) {
  folders.insert(folders.end(), kDevices.begin(), kDevices.end());
  return folders;
}

// Empty `temp` and `cache` stand for unset variables, which is why the list below has /tmp and the
// .cache folder under the home.
const UserFolders kUser{.home = "/home/u", .temp = "", .cache = ""};
const Folders kUserFolders{tree("/tmp"),           tree("/dev/shm"),      tree("/home/u/.cache"),
                           tree("/home/u/.tarvel"), tree("/home/u/.claude"), tree("/home/u/.codex"),
                           tree("/home/u/.gemini")};

// `rest` replaces the usual user folders in cases that change the home, the temporary folder or
// the cache; the devices are appended in either case.
Folders expected(Folders first, const Folders& rest = kUserFolders) {
  first.insert(first.end(), rest.begin(), rest.end());
  return with_devices(std::move(first));
}

TEST(Confinement, TheWritableSetOfAProfile) {
  Runtime mapped;
  mapped.workdir_root = "/srv/repo/";
  mapped.repo_mappings = {{.full_name = "acme/app", .path = "/elsewhere/app", .subdir = ""}};
  Runtime plain;
  plain.workdir_root = "/srv/repo";
  struct Case {
    const char* what;
    Runtime profile;
    ConfinementSetting setting;
    UserFolders user;
    Folders folders;
  };
  // In the extra folders case, `/data/x/` loses its slash, `relative` is dropped, and `/srv/repo`
  // is dropped because the workspace already supplies it, leaving /data/x and /data/y in the order
  // given.
  const Case cases[] = {
      {"the workspace and what every program needs", plain, {}, kUser, expected({tree("/srv/repo")})},
      {"mappings grant nothing; a trailing slash is not part of the name", mapped, {}, kUser,
       expected({tree("/srv/repo")})},
      {"extra folders in order; relative and repeated ones left out", plain,
       {.on = true, .also_writable = {"/data/x/", "relative", "/srv/repo", "/data/y"}}, kUser,
       expected({tree("/srv/repo"), tree("/data/x"), tree("/data/y")})},
      {"TMPDIR and XDG_CACHE_HOME are the temporary folder and the cache", plain, {},
       {.home = "/home/u", .temp = "/var/tmp/u", .cache = "/cache/u"},
       expected({tree("/srv/repo")}, {tree("/var/tmp/u"), tree("/dev/shm"), tree("/cache/u"), tree("/home/u/.tarvel"),
                                       tree("/home/u/.claude"), tree("/home/u/.codex"), tree("/home/u/.gemini")})},
      {"no home: no state folders", plain, {}, {.home = "", .temp = "", .cache = ""},
       expected({tree("/srv/repo")}, {tree("/tmp"), tree("/dev/shm")})},
  };
  for (const auto& c : cases) {
    auto folders = writable_folders(c.profile, c.setting, c.user);
    ASSERT_TRUE(folders) << c.what;
    EXPECT_EQ(*folders, c.folders) << c.what;
  }
}

TEST(Confinement, ARuntimeWithoutAWorkspaceCannotBeConfined) {
  Runtime profile;
  // A workspace of spaces alone counts as none, and the extra folder does not stand in for it: the
  // result is an error, not a smaller set.
  profile.workdir_root = "  ";
  auto folders = writable_folders(profile, {.on = true, .also_writable = {"/data"}}, kUser);
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error(), kNoWorkspaceToConfine);
}

TEST(Confinement, AllowAndDisallowChangeTheList) {
  // `/c/` is stored as `/c`, `/a` is not added twice, `/b/` removes `/b` despite the slash, and
  // removing the unlisted `/never` is no error.
  auto changed = changed_folders({"/a", "/b"}, {"/c/", "/a"}, {"/b/", "/never"});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (std::vector<std::string>{"/a", "/c"}));
  // A relative folder is an error here, whereas writable_folders leaves one out without complaint.
  auto relative = changed_folders({}, {"src"}, {});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "--allow needs an absolute folder: src");
}

TEST(Confinement, ARefusedWriteOutsideTheSetIsFoundInTheOutput) {
  const Folders writable{tree("/srv/repo"), tree("/tmp")};
  struct Case {
    std::string line;
    std::optional<std::string> path;
  };
  // A path is reported only when the line carries a refusal and the path lies outside the writable
  // set. The mv line names two paths; the first is inside, so the second is the answer.
  // `/srv/repository` begins with the letters of `/srv/repo`, so the comparison has to respect
  // folder boundaries. The escape byte is dropped from the reported path, while the printable
  // `[31m` after it stays.
  const Case cases[] = {
      {"touch: cannot touch '/home/u/.bashrc': Permission denied", "/home/u/.bashrc"},
      {"bash: /etc/hosts: Permission denied", "/etc/hosts"},
      {"mv: cannot move '/srv/repo/a' to '/home/u/a': Invalid cross-device link", "/home/u/a"},
      {"open(\"/home/u/.npmrc\") failed: Permission denied", "/home/u/.npmrc"},
      {"touch: cannot touch '/srv/repo/x': Permission denied", std::nullopt},  // inside: not the sandbox
      {"/srv/repository/x: Permission denied", "/srv/repository/x"},       // a sibling, not inside
      {"cannot write /home/u/x: No space left on device", std::nullopt},
      {"Permission denied (publickey).", std::nullopt},
      {"error: /home/u/\x1b[31mred: Permission denied", "/home/u/[31mred"},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(refused_write(line, writable), path) << line;
  // The path in the output is 1001 bytes long, so what is returned must have been shortened.
  auto long_path = refused_write("/" + std::string(1000, 'a') + ": Permission denied", writable);
  ASSERT_TRUE(long_path);
  EXPECT_LT(long_path->size(), 300U);
}

}  // namespace
}  // namespace reduri
