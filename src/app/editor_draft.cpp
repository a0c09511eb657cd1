/*
 * Holds one JSON value behind a mutex and exposes it through two commands, one that replaces it
 * and one that returns a copy. The value is checked before it is stored, so a refused call leaves
 * the earlier draft in place.
 */
#include "app/editor_draft.h"

#include <utility>

#include "app/args.h"

namespace reduri {

namespace {

constexpr char kKeep[] = "keep_editor_draft";
constexpr char kGet[] = "editor_draft";

Result<Json> draft_arg(const nlohmann::json& args) {
  auto found = args.find("draft");
  // A missing key is refused, not read as null, because null drops the draft.
  if (found == args.end()) return fail(arg_error("draft", kKeep, "command keep_editor_draft missing required key draft"));
  if (!found->is_object() && !found->is_null()) return fail(arg_error("draft", kKeep, "expected an object or null"));
  return *found;
}

}  // namespace

void EditorDraft::keep(Json draft) {
  std::lock_guard lock(mutex_);
  draft_ = std::move(draft);
}

Json EditorDraft::get() const {
  std::lock_guard lock(mutex_);
  return draft_;
}

void add_editor_draft_commands(Dispatcher& dispatcher, EditorDraft& draft) {
  dispatcher.add(kKeep, [&draft](const nlohmann::json& args) -> Result<Json> {
    auto kept = draft_arg(args);
    if (!kept) return fail(kept.error());
    draft.keep(std::move(*kept));
    return Json(nullptr);
  });
  dispatcher.add(kGet, [&draft](const nlohmann::json&) -> Result<Json> { return draft.get(); });
}

}  // namespace reduri
