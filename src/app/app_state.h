#pragma once
// The one shared state of the application, created by the shell before the page can send its
// first command and kept for the whole run.
//
// Locks: `store_mutex` guards `store`; it is held only to copy, insert, remove and save profiles,
// never while the secret store or the supervisor is called.

#include <mutex>

#include "app/store.h"

namespace reduri {

struct AppState {
  explicit AppState(Store loaded) : store(std::move(loaded)) {}

  std::mutex store_mutex;
  Store store;
};

}  // namespace reduri
