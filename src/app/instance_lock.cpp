/*
 * Claims a lock file with a write lock that belongs to one open descriptor. Taking it goes in a
 * fixed order: open, check that it is a regular file, lock, and only then write the pid. The
 * returned InstanceLock keeps the descriptor open, and with it the lock. Asking for the holder
 * only queries the kernel; the pid it reports comes from the file's text.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "app/config_home.h"
#include "os/os_error.h"

namespace reduri {

namespace {

// The whole file, for writing: F_WRLCK with l_start = l_len = 0.
struct flock whole_file(short type) {
  // The zeroing also covers l_pid, which the open-file-description lock calls require to be 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The pid the holder wrote: digits and a newline, nothing else; 0 for anything else (the holder
// may not have written it yet, or the file was tampered with).
pid_t read_pid(int fd) {
  char text[24] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  std::string_view digits(text, static_cast<std::size_t>(got));
  if (digits.back() == '\n') digits.remove_suffix(1);
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The number must fill the whole text: "4321\n" gives 4321, while "4321x", "-5" or a number too
  // large for pid_t gives 0.
  return error == std::errc() && end == digits.data() + digits.size() && pid > 0 ? pid : 0;
}

LockRefused cannot(const std::filesystem::path& file, const char* call, int error) {
  return {.message = fmt::format("cannot lock {}: {}: {}", file.string(), call, os_error_text(error)), .held = false};
}

}  // namespace

std::string already_runs(pid_t pid) {
  return pid > 0 ? fmt::format("the application already runs (pid {})", pid)
                 : std::string("the application already runs");
}

tl::expected<InstanceLock, LockRefused> InstanceLock::take(const std::filesystem::path& file) {
  std::error_code ignored;
  // A failure here needs no handling of its own, since the open that follows then fails and
  // reports why.
  std::filesystem::create_directories(file.parent_path(), ignored);
  // There is no O_TRUNC because the lock is not held yet, and truncating would erase the pid of a
  // running holder. O_NONBLOCK keeps the open from hanging on a FIFO.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) return tl::unexpected(cannot(file, "open", errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(cannot(file, "fstat", errno));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(cannot(file, "open", EINVAL));
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    // These two error numbers mean a conflicting lock; any other means that locking itself failed.
    if (errno != EAGAIN && errno != EACCES) return tl::unexpected(cannot(file, "fcntl", errno));
    return tl::unexpected(LockRefused{.message = already_runs(read_pid(fd.get())), .held = true});
  }
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // Returning here closes the descriptor, which releases the lock just taken.
    return tl::unexpected(cannot(file, "write", errno));
  }
  return InstanceLock(std::move(fd));
}

std::optional<pid_t> InstanceLock::holder(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct flock lock = whole_file(F_WRLCK);
  // The kernel sets F_UNLCK when the write lock could have been placed, so nobody holds one.
  // Otherwise l_pid is no help, being -1 for this kind of lock.
  if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return std::nullopt;
  return read_pid(fd.get());
}

std::filesystem::path default_instance_lock_path() { return config_home() / "tarvel-runner" / "supervisor.lock"; }

}  // namespace reduri
