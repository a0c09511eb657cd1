#pragma once
// Confinement: where a confined agent may write. Everything else stays readable and executable,
// but nothing outside these folders can be written, created, renamed or removed by the agent or
// anything it starts (the kernel enforces it, os/landlock.h).
//
// Pure functions of the runtime's profile, its setting and the user's folders; no I/O. Whether a
// folder exists is the kernel side's business: it names those it could not open.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"

namespace reduri {

// What settings.json keeps for one runtime.
struct ConfinementSetting {
  bool on = false;
  std::vector<std::string> also_writable;  // absolute folders, in the order they were added

  bool operator==(const ConfinementSetting&) const = default;
};

enum class WriteAccess {
  tree,    // everything beneath the folder: files and folders made, written, renamed, removed
  device,  // a device file (or a folder of them): written and, where the kernel says so, ioctl'd
};

struct WritableFolder {
  std::string path;
  WriteAccess access = WriteAccess::tree;

  bool operator==(const WritableFolder&) const = default;
};

// The user's folders a confined agent writes besides its workspace, as the environment gives them.
struct UserFolders {
  std::string home;   // empty: none (then no state folders either)
  std::string temp;   // TMPDIR, else /tmp
  std::string cache;  // XDG_CACHE_HOME, else ~/.cache
};

// The state folders of the agent and of the engines it drives, beneath the home folder. An engine
// that keeps a file directly in the home folder and rewrites it by create-and-rename cannot be
// given that without the whole home tree: those files are listed in kHomeFilesNotWritable.
inline constexpr std::string_view kStateFolders[] = {".tarvel", ".claude", ".codex", ".gemini"};
inline constexpr std::string_view kHomeFilesNotWritable[] = {".claude.json"};

inline constexpr std::string_view kNoWorkspaceToConfine =
    "this runtime has no workspace folder, so it cannot be confined — set one under Workspace & delivery";

// The writable set of a confined run of `profile`: its workspace, the extra folders, the
// temporary folders, the cache, the state folders and the devices a program needs. Duplicates are
// dropped; relative extra folders are not folders anyone can name and are left out.
// Error: kNoWorkspaceToConfine.
Result<std::vector<WritableFolder>> writable_folders(const Runtime& profile, const ConfinementSetting& setting,
                                                     const UserFolders& user);

// The folders of a ConfinementSetting list after `allow` and `disallow` (both absolute; a
// trailing '/' is not part of the name). Errors: "--allow needs an absolute folder: {dir}".
Result<std::vector<std::string>> changed_folders(std::vector<std::string> folders,
                                                 const std::vector<std::string>& allow,
                                                 const std::vector<std::string>& disallow);

}  // namespace reduri

namespace reduri {

// The path of a write the kernel refused, when an agent's output line reports one ("Permission
// denied", or "Invalid cross-device link" for a move) on an absolute path outside `writable`;
// the path is cut to a readable length and stripped of control characters, since the line comes
// from whatever the agent ran.
std::optional<std::string> refused_write(std::string_view line, std::span<const WritableFolder> writable);

// The hint shown for such a path: where the setting is. It grants nothing by itself.
std::string refused_write_hint(std::string_view path, std::string_view runtime_id);

}  // namespace reduri
