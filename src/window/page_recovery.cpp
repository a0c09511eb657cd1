/*
 * Watches a web view for the end of its web process and loads the start page again while the
 * reload budget allows it. Each termination is reported on standard error, with or without a
 * reload.
 */
#include "window/page_recovery.h"

#include <cstdio>

#include "window/app_scheme.h"

namespace reduri {

namespace {

const char* describe(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    default:
      return "was ended";
  }
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      handler_id_(g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this)) {}

// A view destroyed with its window (the end of a WebDriver session) has dropped its handlers already.
PageRecovery::~PageRecovery() {
  if (g_signal_handler_is_connected(view_.get(), handler_id_)) g_signal_handler_disconnect(view_.get(), handler_id_);
}

void PageRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  // take both asks and spends, so call it once per termination. The steady clock keeps changes to
  // the system time from affecting the budget.
  if (self->reloads_.take(std::chrono::steady_clock::now())) {
    std::fprintf(stderr, "window: the page's web process %s; loading the page again\n", describe(reason));
    // This load makes MainWindow queue its page scripts again until the new page has finished
    // loading.
    webkit_web_view_load_uri(self->view_.get(), kStartPage);
  } else {
    std::fprintf(stderr, "window: the page's web process %s; not loading the page again, it died %zu times this minute\n",
                 describe(reason), kMaxReloads);
  }
}

}  // namespace reduri
