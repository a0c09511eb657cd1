/*
 * Carries calls from the page's script to native code and the answers back. The constructor
 * injects the script and registers the handler; on_message wraps each message's reply in a shared
 * PageReply, and handle checks the view's address before it dispatches on `kind`. Calls that
 * finish later, through the link, a dialog or the file write, capture the PageReply in their
 * callbacks, which keeps it alive until then. Exceptions thrown during dispatch become error
 * answers.
 */
#include "window/bridge.h"

#include <exception>

#include <fmt/format.h>

#include "window/app_scheme.h"
#include "window/file_chooser.h"
#include "window/save_file.h"

namespace reduri {

namespace {

constexpr char kHandlerName[] = "reduri";

// A string member of the page's value, read from the value itself: the text of a file to save can
// be tens of megabytes, and the way through JSON text and back would hold this thread for seconds.
std::string string_property(JSCValue* message, const char* name) {
  g_autoptr(JSCValue) member = jsc_value_object_get_property(message, name);
  // A missing member reads as undefined, and other types are not converted: both give an empty
  // string, so a message without `kind` ends as an unknown call. The explicit size below keeps
  // text that contains a NUL whole.
  if (!jsc_value_is_string(member)) return {};
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(member);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

void install_script(WebKitUserContentManager* manager) {
  g_autoptr(GBytes) source = g_resources_lookup_data("/io/tarvel/runner-desktop/bridge.js",
                                                     G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  std::string text(static_cast<const char*>(g_bytes_get_data(source, nullptr)), g_bytes_get_size(source));
  // The null pointer ends the list for WebKit. Together with the top-frame setting, the pattern
  // keeps the script out of frames and other addresses; injection at document start puts it ahead
  // of the page's own scripts.
  const char* allow[] = {"reduri://app/*", nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, SupervisorLink& link)
    : view_(view),
      manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)))),
      link_(link) {
  // Must happen before the page loads, or the document starts without the script: MainWindow
  // builds the bridge first and loads the start page last.
  install_script(manager_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), kHandlerName, nullptr);
  handler_id_ = g_signal_connect(manager_.get(), "script-message-with-reply-received::reduri",
                                 G_CALLBACK(on_message), this);
}

Bridge::~Bridge() {
  // The signal holds a bare `this`, so it has to be disconnected here. manager_ is a counted
  // reference, still valid if the view was destroyed earlier.
  g_signal_handler_disconnect(manager_.get(), handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandlerName);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto page = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  // An exception must not unwind through the GLib and WebKit C frames that called this function.
  try {
    static_cast<Bridge*>(self)->handle(value, page);
  } catch (const std::exception& e) {
    page->answer(fail(fmt::format("bridge failed: {}", e.what())));
  }
  // TRUE tells WebKit that the reply is handled, even if the answer comes later.
  return TRUE;
}

void Bridge::handle(JSCValue* value, const std::shared_ptr<PageReply>& page) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_app_uri(uri)) {
    page->answer(fail("refused: the call did not come from the application's page"));
    return;
  }
  if (!jsc_value_is_object(value)) {
    page->answer(fail("malformed bridge message"));
    return;
  }
  const std::string kind = string_property(value, "kind");
  if (kind == "invoke") {
    invoke(value, page);
  } else if (kind == "saveFile") {
    save_file_as(string_property(value, "title"), string_property(value, "name"), string_property(value, "text"), page);
  } else if (kind == "openFolder") {
    open_folder(string_property(value, "title"), page);
  } else if (kind == "notify") {
    link_.notify(string_property(value, "title"), string_property(value, "body"));
    page->answer(Json(nullptr));
  } else {
    page->answer(fail(fmt::format("unknown bridge call `{}`", kind)));
  }
}

// The arguments cross as the JSON text WebKit makes of them; the supervising process reads them.
void Bridge::invoke(JSCValue* value, const std::shared_ptr<PageReply>& page) {
  g_autoptr(JSCValue) args = jsc_value_object_get_property(value, "args");
  // Absent arguments, and values without a JSON form such as a function, are sent as the text
  // `null`.
  g_autofree char* text = jsc_value_is_undefined(args) ? nullptr : jsc_value_to_json(args, 0);
  link_.invoke(string_property(value, "command"), text != nullptr ? text : "null",
               [page](const Result<std::string>& answer) { page->send(answer); });
}

GtkWindow* Bridge::parent_window() const { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_))); }

void Bridge::open_folder(const std::string& title, const std::shared_ptr<PageReply>& page) {
  choose_folder(parent_window(), title, [page](std::optional<std::string> path) { page->answer(folder_answer(path)); });
}

void Bridge::save_file_as(const std::string& title, const std::string& name, std::string text,
                          const std::shared_ptr<PageReply>& page) {
  // `mutable` allows the text to be moved on to the write instead of copied, so this callback can
  // deliver it only once.
  auto answer = [page, text = std::move(text)](std::optional<std::string> path) mutable {
    if (!path) {
      page->answer(Json(nullptr));
      return;
    }
    save_file(*path, std::move(text), [page, path = *path](Result<void> saved) {
      page->answer(saved ? Result<Json>(Json(path)) : fail(saved.error()));
    });
  };
  choose_save_path(parent_window(), title, name, std::move(answer));
}

}  // namespace reduri
