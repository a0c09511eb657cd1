#pragma once
// A bounded wait for something another thread or process brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace reduri::test {

// Polls `condition` every 10 ms until it holds or `limit` has passed; true when it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace reduri::test
