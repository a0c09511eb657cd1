/*
 * Translates writable folders and an ABI number into a kernel ruleset. handled_fs_access decides
 * what is denied by default, allowed_fs_access what a folder gives back, and scoped_access the
 * limits beyond files; make_ruleset combines them and add_folder adds one rule per folder. The
 * process that is to be confined then passes the finished descriptor to restrict_self. The same
 * ABI number must run through all of these, since the kernel refuses rights it does not know.
 */
#include "os/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace reduri {

namespace {

// The later ABIs' rights are the kernel's stable interface; older headers stop at ABI 2.
constexpr std::uint64_t kTruncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;   // ABI 5
// These bits belong to the scoped field and are numbered apart from the file rights, so sharing
// values with those is no clash.
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

// The ruleset's attributes as the kernel reads them at ABI 6; earlier ABIs read a prefix.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// Reading and executing are absent here, and a right that is not handled is not restricted.
constexpr std::uint64_t kWriteFs1 = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                    LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

// The rights a rule on a file (not a folder) may carry.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kTruncate | kIoctlDev;

// The size tells the kernel which fields it is given: 24 bytes from ABI 6, 16 for ABI 4 and 5, and
// 8 before that.
std::size_t attr_size(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return offsetof(RulesetAttr, scoped);
  return offsetof(RulesetAttr, handled_access_net);
}

// readlink adds no terminator, so the string is built from the returned length. If the link cannot
// be read, the path as given is used.
std::string resolved_path(int fd, const std::string& given) {
  std::array<char, 4096> target{};
  auto link = fmt::format("/proc/self/fd/{}", fd);
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : given;
}

// A folder that cannot be opened is recorded in result.missing and is no error; only a refused
// rule is. The rule, the file type and the reported path all come from one descriptor, so they
// describe the same object even if the path changes meanwhile.
SysResult<void> add_folder(int ruleset, const WritableFolder& folder, int abi, LandlockRuleset& result) {
  UniqueFd opened(::open(folder.path.c_str(), O_PATH | O_CLOEXEC));
  struct stat info{};
  if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0) {
    result.missing.push_back(folder.path);
    return {};
  }
  landlock_path_beneath_attr rule{};
  // The kernel refuses folder-only rights in a rule on a plain file, so the type has to be known
  // first.
  rule.allowed_access = allowed_fs_access(folder.access, abi, S_ISDIR(info.st_mode));
  rule.parent_fd = opened.get();
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
    return sys_fail("landlock_add_rule", errno);
  }
  result.added.push_back({resolved_path(opened.get(), folder.path), folder.access});
  return {};
}

}  // namespace

int landlock_abi() {
  // With the version flag, a null attribute and size 0, the call returns the ABI number and
  // creates no ruleset.
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

std::uint64_t handled_fs_access(int abi) {
  std::uint64_t rights = abi >= 1 ? kWriteFs1 : 0;
  // ABI 1 has no such right and denies moves between folders outright; from ABI 2 it must be
  // handled here for a rule to be able to grant it.
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

// A rule may grant only handled rights, so each result is a subset of them. A plain file at ABI 3
// gets writing and truncation: the execute and read bits of kFileRights drop out because they are
// not handled.
std::uint64_t allowed_fs_access(WriteAccess access, int abi, bool is_directory) {
  std::uint64_t handled = handled_fs_access(abi);
  if (access == WriteAccess::device) return handled & (LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate | kIoctlDev);
  return is_directory ? handled : handled & kFileRights;
}

std::uint64_t scoped_access(int abi) { return abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0; }

SysResult<LandlockRuleset> make_ruleset(std::span<const WritableFolder> folders, int abi) {
  RulesetAttr attr{.handled_access_fs = handled_fs_access(abi), .handled_access_net = 0, .scoped = scoped_access(abi)};
  LandlockRuleset result;
  result.abi = abi;
  result.fd = UniqueFd(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attr_size(abi), 0)));
  if (result.fd.get() < 0) return sys_fail("landlock_create_ruleset", errno);
  for (const auto& folder : folders) {
    // The first refused rule gives up the whole ruleset, so no caller receives one that lacks a
    // folder without being told.
    if (auto added = add_folder(result.fd.get(), folder, abi, result); !added) return tl::unexpected(added.error());
  }
  return result;
}

std::string confinement_rights(int abi) {
  if (abi < 1) return "this system's kernel cannot confine (no Landlock)";
  // Each clause follows the same ABI threshold as the rights above, so the two must change
  // together. ABI 4 adds nothing here and reads like ABI 3 apart from its number.
  std::string rights = "writing, creating and removing files only in the writable folders";
  rights += abi >= 2 ? ", moves between them" : " (no file can move between folders)";
  if (abi >= 3) rights += ", truncation";
  if (abi >= 5) rights += ", device ioctls";
  if (abi >= 6) rights += "; signals and abstract sockets only within the sandbox";
  return fmt::format("Landlock ABI {}: {}", abi, rights);
}

int restrict_self(int ruleset_fd) noexcept {
  // This must come first: without it the kernel refuses the ruleset to an unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) != 0) return errno;
  return 0;
}

}  // namespace reduri
