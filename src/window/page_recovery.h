#pragma once
// Brings the page back when WebKit's web process dies (a crash, or the memory limit): the view is
// left blank while the agents run on, so the start page is loaded again and one line goes to
// standard error. A page that keeps dying is reloaded at most kMaxReloads times a minute; after
// that it stays blank until the next minute's crash, so a page that cannot live is not reloaded
// in a loop.
//
// PageRecovery keeps a reference to the view it watches. Main thread only.

#include <chrono>

#include <webkit2/webkit2.h>

#include "link/gobject_ptr.h"
#include "link/restart_budget.h"

namespace reduri {

class PageRecovery {
 public:
  static constexpr std::size_t kMaxReloads = 3;
  static constexpr std::chrono::seconds kWindow{60};

  explicit PageRecovery(WebKitWebView* view);
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;
  ~PageRecovery();

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  GObjectPtr<WebKitWebView> view_;
  gulong handler_id_;
  RestartBudget reloads_{kMaxReloads, kWindow};
};

}  // namespace reduri
