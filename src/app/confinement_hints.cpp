/*
 * Keeps, for each confined run, where to read its log next and the latest refused write found
 * there. A reader takes the cursor, fetches the lines without the lock, hands them to read and
 * then asks for the hint. Runs that are not confined have no entry, which the other calls take as
 * nothing to do.
 */
#include "app/confinement_hints.h"

#include <algorithm>

namespace reduri {

void ConfinementHints::started(const std::string& id, std::optional<std::vector<WritableFolder>> writable,
                               std::uint64_t next) {
  std::lock_guard lock(mutex_);
  if (!writable) {
    watched_.erase(id);
    return;
  }
  watched_[id] = Watched{.writable = std::move(*writable), .next = next, .hint = std::nullopt};
}

std::optional<std::uint64_t> ConfinementHints::cursor(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = watched_.find(id);
  if (found == watched_.end()) return std::nullopt;
  return found->second.next;
}

void ConfinementHints::read(const std::string& id, const LogSince& since) {
  std::lock_guard lock(mutex_);
  auto found = watched_.find(id);
  // The run may have been forgotten, or restarted unconfined, since the cursor was taken.
  if (found == watched_.end()) return;
  Watched& watched = found->second;
  for (const auto& line : since.lines) {
    if (auto path = refused_write(line.text, watched.writable)) watched.hint = refused_write_hint(*path, id);
  }
  // Two readers can fetch from the same cursor. If one has moved it to 120 and the slower one
  // brings 110, it stays at 120 and does not go back over read lines.
  watched.next = std::max(watched.next, since.next);
}

std::optional<std::string> ConfinementHints::hint(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = watched_.find(id);
  if (found == watched_.end()) return std::nullopt;
  return found->second.hint;
}

void ConfinementHints::forget(const std::string& id) {
  std::lock_guard lock(mutex_);
  watched_.erase(id);
}

}  // namespace reduri
