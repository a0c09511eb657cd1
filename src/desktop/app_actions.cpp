/*
 * Registers the application's actions and activates them by name for requests from outside. Each
 * handler is wrapped twice: once to fit the action's parameter, then in a guard that logs
 * exceptions. Activation checks name, text and parameter type first, and then goes through GLib to
 * the same handlers.
 */
#include "desktop/app_actions.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace reduri {

namespace {

using Handler = std::function<void(GVariant* parameter)>;

// The handler runs inside GLib's signal emission, C code that an exception must not cross.
void run_guarded(const char* name, const Handler& handler, GVariant* parameter) {
  try {
    handler(parameter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "action %s failed: %s\n", name, e.what());
  }
}

void add_action(GApplication* application, const char* name, const GVariantType* parameter, Handler handler) {
  g_autoptr(GSimpleAction) action = g_simple_action_new(name, parameter);
  // The connection owns this copy: its destroy callback deletes it when the connection goes away,
  // at the latest with the action.
  auto* owned = new Handler(std::move(handler));
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant* value, gpointer data) {
        run_guarded(g_action_get_name(G_ACTION(self)), *static_cast<Handler*>(data), value);
      }),
      owned, +[](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
  // The map takes its own reference, so the action survives the release of the local one.
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
}

void add_plain(GApplication* application, const char* name, std::function<void()> work) {
  add_action(application, name, nullptr, [work = std::move(work)](GVariant*) { work(); });
}

void add_with_id(GApplication* application, const char* name, std::function<void(const std::string&)> work) {
  // Declaring the string type makes GLib reject other parameters, so the handler can read a string
  // unchecked.
  add_action(application, name, G_VARIANT_TYPE_STRING,
             [work = std::move(work)](GVariant* id) { work(g_variant_get_string(id, nullptr)); });
}

}  // namespace

void add_app_actions(GApplication* application, AppActions actions) {
  add_plain(application, "show", std::move(actions.show));
  add_plain(application, "quit", std::move(actions.quit));
  add_plain(application, "quit-now", std::move(actions.quit_now));
  add_plain(application, "quit-when-idle", std::move(actions.quit_when_idle));
  add_plain(application, "start-all", std::move(actions.start_all));
  add_plain(application, "stop-all", std::move(actions.stop_all));
  add_with_id(application, "show-logs", std::move(actions.show_logs));
  add_with_id(application, "restart", std::move(actions.restart));
}

bool activate_app_action(GApplication* application, std::string_view name, const std::string* target) {
  // The view need not end in a NUL, which the C calls require.
  const std::string action(name);
  GActionGroup* group = G_ACTION_GROUP(application);
  const GVariantType* wanted = nullptr;
  if (!g_action_group_query_action(group, action.c_str(), nullptr, &wanted, nullptr, nullptr, nullptr)) {
    std::fprintf(stderr, "skipped the unknown action \"%s\"\n", action.c_str());
    return false;
  }
  // g_variant_new_string needs valid UTF-8. With a length given, the check also refuses embedded
  // NULs, so c_str() below cannot cut the id short.
  if (target != nullptr && !g_utf8_validate(target->data(), static_cast<gssize>(target->size()), nullptr)) {
    std::fprintf(stderr, "skipped the action \"%s\" with a parameter that is not text\n", action.c_str());
    return false;
  }
  const bool takes_id = wanted != nullptr && g_variant_type_equal(wanted, G_VARIANT_TYPE_STRING);
  // Refuses both mismatches: "restart" without an id and "quit" with one.
  if (takes_id != (target != nullptr)) {
    std::fprintf(stderr, "skipped the action \"%s\" with a parameter it does not take\n", action.c_str());
    return false;
  }
  // The new variant is floating, and the activation consumes it.
  g_action_group_activate_action(group, action.c_str(), target ? g_variant_new_string(target->c_str()) : nullptr);
  return true;
}

}  // namespace reduri
