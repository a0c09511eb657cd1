/*
 * Packs each batch into the half being filled, as an array of line ends followed by the text, and
 * hands back views into that memory. Copying only moves the half's used count forward. A trade
 * swaps the roles of the halves and resets nothing, so release_taken has to empty the taken half
 * before the next trade makes it the one being filled.
 */
#include "history/queue_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace reduri {

namespace {

constexpr std::size_t kHugePage = 2u << 20;

std::size_t round_up(std::size_t bytes, std::size_t to) { return (bytes + to - 1) / to * to; }

}  // namespace

// A half: its first kKeptBytes in ordinary pages, then whole huge pages, on their boundaries.
QueueMemory::QueueMemory(std::size_t half_bytes)
    : half_bytes_(kKeptBytes + round_up(std::max(half_bytes, kKeptBytes) - kKeptBytes, kHugePage)) {
  // One huge page more, so that the halves' huge pages can start on a boundary.
  mapping_bytes_ = 2 * half_bytes_ + kHugePage;
  void* mapped = ::mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "history: no memory for the queue (mmap: %s); lines are not kept\n", std::strerror(errno));
    mapping_bytes_ = 0;
    return;
  }
  mapping_ = static_cast<char*>(mapped);
  const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
  char* first = mapping_ + (round_up(start + kKeptBytes, kHugePage) - kKeptBytes - start);
  for (int i = 0; i < 2; ++i) {
    halves_[i].base = first + i * half_bytes_;
    // Only a flood reaches past the kept bytes; a refusal leaves ordinary pages.
    (void)::madvise(halves_[i].base + kKeptBytes, half_bytes_ - kKeptBytes, MADV_HUGEPAGE);
  }
}

QueueMemory::~QueueMemory() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapping_bytes_);
}

std::size_t QueueMemory::size_of(const LineBatch& lines) {
  // Three lines of 10 bytes in all take 12 + 10 = 22, rounded up to 24; the rounding keeps the
  // next batch's ends array aligned.
  return round_up(lines.size() * sizeof(std::uint32_t) + lines.text().size(), alignof(std::uint64_t));
}

std::optional<QueuedLines> QueueMemory::copy(const LineBatch& lines) {
  Half& half = halves_[filling_];
  const std::size_t bytes = size_of(lines);
  // used never passes half_bytes_, so the subtraction cannot wrap; a refused batch leaves the half
  // as it was.
  if (mapping_ == nullptr || half_bytes_ - half.used < bytes) return std::nullopt;
  char* at = half.base + half.used;
  auto* ends = reinterpret_cast<std::uint32_t*>(at);
  std::size_t end = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Ends are running totals: "ab" and "cde" give 2 and 5, which fits only a text() holding the
    // lines back to back in this order.
    end += lines[i].size();
    ends[i] = static_cast<std::uint32_t>(end);
  }
  char* text = at + lines.size() * sizeof(std::uint32_t);
  std::memcpy(text, lines.text().data(), lines.text().size());
  half.used += bytes;
  return QueuedLines(std::string_view(text, lines.text().size()), ends, lines.size());
}

void QueueMemory::trade() { filling_ = 1 - filling_; }

void QueueMemory::release_taken() {
  Half& half = halves_[1 - filling_];
  // Rounding up stays inside the half, since its part past the kept bytes is whole huge pages.
  if (half.used > kKeptBytes) {
    (void)::madvise(half.base + kKeptBytes, round_up(half.used - kKeptBytes, kHugePage), MADV_DONTNEED);
  }
  half.used = 0;
}

}  // namespace reduri
