#include "window/main_window.h"

#include <memory>
#include <utility>

#include <gdk/gdkwayland.h>

#include "core/product.h"
#include "window/about_dialog.h"
#include "window/app_scheme.h"
#include "os/environment.h"

namespace reduri {

namespace {

constexpr const char* kTitle = kProductName;
// G_MESSAGES_DEBUG=reduri-window shows what the window was handed.
constexpr const char* kLogDomain = "reduri-window";
constexpr int kWidth = 940;
constexpr int kHeight = 680;
constexpr int kMinWidth = 720;
constexpr int kMinHeight = 520;

WebKitWebContext* new_context(bool automation) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_automation_allowed(context, automation);
  // One local page, never a back-forward list of others: no cache for pages that are not shown.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context);
  return context;
}

// Only the app's own pages, in the one view: links elsewhere, new windows and frames are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(navigation));
  const bool own_page = is_app_uri(webkit_uri_request_get_uri(request));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own_page) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

WebKitWebView* new_view(WebKitWebContext* context, bool automation) {
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            manager, "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The page is painted without compositing. Composited, WebKit draws every frame again through GL,
  // which without a GPU (software GL, a remote display) costs tens of milliseconds of CPU a frame
  // and keeps about 170 MiB of GL state in the web process. Painted, a frame repaints only what
  // changed, and the page changes only a few times a second (ui/motion.js).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

GtkWidget* new_window(GtkApplication* application) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMinWidth;
  minimum.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  return GTK_WIDGET(g_object_ref(window));
}

}  // namespace

// The view paints without compositing (new_view): nothing in this process draws with GL, and
// without these settings three things here would still open it, each mapping Mesa's DRI driver
// and with it LLVM (about 50 MiB resident with Mesa's software renderer):
// - GDK opens GLX as it opens the X display, to choose the visuals GL could use;
// - WebKit opens an EGL display when it starts the web process, only to find the GPU's render
//   node for it, unless the render node is named: the web process paints without the GPU, so it
//   is given none (WebKit then looks up no device and the web process paints as before);
// - WebKit's DMA-BUF renderer, which hands composited frames from the web process to this one,
//   checks for itself with a second EGL display and a GL context when the first view is made.
// The web process keeps its own EGL display: it does not start without one.
void set_web_view_environment() {
  set_for_ourselves("GDK_GL", "disable");
  set_for_ourselves("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
  set_for_ourselves("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

MainWindow::MainWindow(GtkApplication* application, SupervisorLink& link, WindowOptions options)
    : options_(std::move(options)),
      context_(new_context(options_.automation)),
      window_(new_window(application)),
      view_(new_view(context_.get(), options_.automation)),
      bridge_(std::make_unique<Bridge>(view_, link)),
      recovery_(view_) {
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  add_hide_action();
  webkit_web_view_load_uri(view_, kStartPage);
}

// On Wayland the token goes with the display's next focus request (xdg-activation where the
// compositor has it); on X11 it is the window's startup id, which also ends the launcher's startup
// notification once the window is mapped.
void MainWindow::present(guint32 timestamp, const std::string& token) {
  auto* window = GTK_WINDOW(window_.get());
  if (!token.empty()) {
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "presented with the activation token %s", token.c_str());
    GdkDisplay* display = gtk_widget_get_display(window_.get());
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else {
      gtk_window_set_startup_id(window, token.c_str());
    }
  }
  gtk_window_present_with_time(window, timestamp);
}

void MainWindow::open_connect_link(const std::string& code) {
  run_page_script("window.Reduri.openConnectLink(" + nlohmann::json(code).dump() + ")");
}

void MainWindow::open_logs(const std::string& id) {
  run_page_script("window.Reduri.openLogs(" + nlohmann::json(id).dump() + ")");
}

void MainWindow::show_about() { show_about_dialog(GTK_WINDOW(window_.get())); }

void MainWindow::ask_quit(std::size_t executing) {
  run_page_script("window.Reduri.askQuit(" + std::to_string(executing) + ")");
}

void MainWindow::run_page_script(const std::string& script) {
  if (!page_loaded_) {
    pending_scripts_.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A reload (page_recovery.h) starts loading again; scripts wait for it.
void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->page_loaded_ = event == WEBKIT_LOAD_FINISHED;
  if (!self->page_loaded_) return;
  for (const auto& script : std::exchange(self->pending_scripts_, {})) self->run_page_script(script);
}

void MainWindow::hide() {
  gtk_widget_hide(window_.get());
  if (options_.on_hidden) options_.on_hidden();
}

void MainWindow::ask_editor_open(std::function<void(bool)> answer) {
  if (!page_loaded_) {
    answer(false);
    return;
  }
  auto on_result = +[](GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(bool)>> owned(static_cast<std::function<void(bool)>*>(data));
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    (*owned)(value != nullptr && jsc_value_to_boolean(value));
  };
  webkit_web_view_evaluate_javascript(view_, "!document.getElementById('drawer').hidden", -1, nullptr, nullptr,
                                      nullptr, on_result, new std::function<void(bool)>(std::move(answer)));
}

// The close button hides the window and refuses the close, so the page and its state survive.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->hide();
  return TRUE;
}

// Ctrl+W: the same as the close button. Exported as the window action "hide".
void MainWindow::add_hide_action() {
  g_autoptr(GSimpleAction) action = g_simple_action_new("hide", nullptr);
  g_signal_connect(action, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<MainWindow*>(self)->hide(); }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(window_.get()), G_ACTION(action));
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, kTitle);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* MainWindow::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<MainWindow*>(self)->view_;
}

// A WebDriver session closes the view when it ends, and that ends the application. In a normal run
// the page's own window.close() is ignored: only the user hides the window.
void MainWindow::on_view_close(WebKitWebView*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (!window->options_.automation) return;
  gtk_widget_destroy(window->window_.get());
  window->options_.on_session_end();
}

// The bridge keeps using the view until it goes: the view is kept, only out of the window.
void MainWindow::replace_page(const std::string& text) {
  if (set_aside_) return;
  set_aside_.reset(GTK_WIDGET(g_object_ref(view_)));
  gtk_container_remove(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 48);
  gtk_widget_set_margin_end(label, 48);
  gtk_container_add(GTK_CONTAINER(window_.get()), label);
  gtk_widget_show(label);
}

}  // namespace reduri
