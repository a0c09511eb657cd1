#pragma once
// The editor's unsaved input, kept by the application while the window's page may come and go:
// the page sends it as it changes (`keep_editor_draft`, debounced) and drops it when the editor
// closes; a page that loads anew asks for it (`editor_draft`) and opens the editor with it. So
// what was typed survives the end of the window's process or of its page, however they end.
//
// The draft may hold a credential and API keys: it lives in memory only, is never written to a
// file and never logged, and goes with the process.
//
//   keep_editor_draft {draft: object | null} → null   (null: there is no draft any more)
//   editor_draft      {}                     → the draft, or null
//
// Both answer at once on the calling thread. EditorDraft is safe from any thread (one mutex,
// taken alone); the dispatcher borrows it, and it must outlive the dispatcher.

#include <mutex>

#include "app/dispatcher.h"

namespace reduri {

class EditorDraft {
 public:
  void keep(Json draft);
  Json get() const;

 private:
  mutable std::mutex mutex_;
  Json draft_;  // null when there is none
};

void add_editor_draft_commands(Dispatcher& dispatcher, EditorDraft& draft);

}  // namespace reduri
