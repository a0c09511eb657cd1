// The floor for cold start: a bare GTK window with one WebKitGTK view that loads the page given on
// the command line, with WebKit's defaults except the sandbox, which is on as in the application.
// It can be driven by WebDriver like the application (cold_start_bench.mjs does).
//
//   bare_webview [--automation] <uri>

#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

WebKitWebView* view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = argc > 1 && std::string_view(argv[1]) == "--automation";
  if (argc != (automation ? 3 : 2)) {
    g_printerr("usage: bare_webview [--automation] <uri>\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_automation_allowed(context, automation);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 940, 680);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(view, argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
}
