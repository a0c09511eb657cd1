/*
 * Builds the readiness row for confinement by trying it out. The setting becomes a list of
 * writable folders, the list a Landlock ruleset, and a shell under that ruleset tries to create a
 * file in each folder and in the home folder. The row passes when no writable folder was refused
 * and the home folder was not writable; a failure on the way becomes a failed row with its reason.
 */
#include "app/confinement_check.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/run_confinement.h"
#include "os/helper_program.h"
#include "os/landlock.h"

namespace reduri {

namespace {

constexpr std::string_view kLabel = "Confinement";

// Prints "yes DIR" or "no DIR" for each folder it is given.
constexpr const char* kProbe =
    "for d in \"$@\"; do f=\"$d/.reduri-confinement-probe.$$\"; "
    "if (: > \"$f\") 2>/dev/null; then rm -f \"$f\"; echo \"yes $d\"; else echo \"no $d\"; fi; done";

// The folders as the probe echoed them back, sorted by outcome.
struct ProbeResult {
  std::vector<std::string> written, refused;
};

Result<ProbeResult> probe(const LandlockRuleset& ruleset, const std::vector<std::string>& folders,
                          std::chrono::milliseconds limit) {
  // The second "sh" becomes $0 of the script, so the folders start at $1 and "$@" holds them all.
  // Without it the first folder would be taken as the script's name and not be probed.
  std::vector<std::string> argv{"sh", "-c", kProbe, "sh"};
  argv.insert(argv.end(), folders.begin(), folders.end());
  // The helper gets the bare descriptor, which `ruleset` still owns, so the ruleset must stay
  // alive until this call returns.
  auto output = run_helper({.path = "/bin/sh", .argv = std::move(argv), .env = std::nullopt, .cwd = "/",
                            .keep_stderr = false, .landlock_ruleset_fd = ruleset.fd.get()},
                           std::chrono::steady_clock::now() + limit);
  if (!output) return fail(fmt::format("the probe could not start: {}", output.error().text()));
  if (!output->finished) return fail("the probe did not finish in time");
  ProbeResult result;
  std::string_view rest = output->out;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may lack its newline: for a rest of "no /b" the line has 5 characters, and the
    // bound removes 5, not 6, which would run past the end.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // Only the prefix is cut off, so a folder with spaces in its name comes back whole.
    if (line.starts_with("yes ")) result.written.emplace_back(line.substr(4));
    if (line.starts_with("no ")) result.refused.emplace_back(line.substr(3));
  }
  return result;
}

// An empty engine counts as Claude here, as it does in the doctor's checks; other engines get no
// note.
std::string home_files_note(const Runtime& profile) {
  if (profile.engine != "claude" && !profile.engine.empty()) return {};
  return fmt::format("; Claude rewrites ~/{} by create-and-rename in the home folder, which a confined run cannot — "
                     "set CLAUDE_CONFIG_DIR to a folder under Also writable",
                     kHomeFilesNotWritable[0]);
}

Check proven(const Runtime& profile, const LandlockRuleset& ruleset, const UserFolders& user,
             std::chrono::milliseconds limit) {
  std::vector<std::string> folders;
  for (const auto& folder : ruleset.added) {
    // Only entries granted as a whole tree are probed by creating a file; the others take no part
    // in the verdict.
    if (folder.access == WriteAccess::tree) folders.push_back(folder.path);
  }
  // The home folder goes last, so the loop below can leave it out by its position.
  if (!user.home.empty()) folders.push_back(user.home);
  auto result = probe(ruleset, folders, limit);
  if (!result) return {std::string(kLabel), false, result.error()};
  auto refused = [&](const std::string& folder) {
    return std::find(result->refused.begin(), result->refused.end(), folder) != result->refused.end();
  };
  std::vector<std::string> failed;
  // With three writable folders and a home folder the list has 4 entries and i + 1 < 4 visits 0, 1
  // and 2. Without a home folder it has 3, and i < 3 visits the same ones.
  for (std::size_t i = 0; i + (user.home.empty() ? 0 : 1) < folders.size(); ++i) {
    if (refused(folders[i])) failed.push_back(folders[i]);
  }
  bool home_refused = user.home.empty() || refused(user.home);
  std::string detail = confinement_rights(ruleset.abi);
  if (!failed.empty()) detail += fmt::format("; could not write in {}", fmt::join(failed, ", "));
  if (!home_refused) detail += fmt::format("; a probe COULD write in the home folder {}", user.home);
  if (failed.empty() && home_refused) {
    detail += fmt::format("; proven: a probe wrote in {} folder{} and was refused in the home folder",
                          result->written.size(), result->written.size() == 1 ? "" : "s");
  }
  // Folders that were not found are named in the detail but do not fail the row.
  if (!ruleset.missing.empty()) detail += fmt::format("; not found: {}", fmt::join(ruleset.missing, ", "));
  return {std::string(kLabel), failed.empty() && home_refused, detail + home_files_note(profile)};
}

}  // namespace

Check confinement_check(const Runtime& profile, const ConfinementSetting& setting, int abi, const UserFolders& user,
                        std::chrono::milliseconds limit) {
  // Running unconfined is a choice, so the row passes and says how to change it.
  if (!setting.on) {
    return {std::string(kLabel), true,
            "not confined — turn it on in the editor (Advanced) so that its agent writes only in its workspace"};
  }
  auto confinement = recipe_confinement(profile, setting, abi, user);
  if (!confinement) return {std::string(kLabel), false, confinement.error()};
  // The optional inside the result is read without a test: this relies on recipe_confinement
  // giving a value whenever the setting is on.
  auto ruleset = make_ruleset((*confinement)->writable, abi);
  if (!ruleset) return {std::string(kLabel), false, fmt::format("the ruleset could not be made: {}", ruleset.error().text())};
  return proven(profile, *ruleset, user, limit);
}

}  // namespace reduri
