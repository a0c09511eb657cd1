#pragma once
// Runs the default GLib main context from a test's own thread until `done` holds or `limit` has
// passed; true when it held. Sleeps a millisecond whenever the context has nothing to dispatch.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace reduri {

inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace reduri
