/*
 * Shows the notice at most once per object, through the notifier's show() with a fixed id.
 */
#include "desktop/first_close_notice.h"

#include "core/product.h"

namespace reduri {

void FirstCloseNotice::window_closed() {
  // Closes with a tray host present or no agents running leave given_ unset, so the notice is
  // still there for a later close that needs it.
  if (given_ || tray_host_present_() || !agents_run_()) return;
  given_ = true;
  notifier_.show("first-close",
                 Notice{.title = "The agents keep running",
                        .body = std::string(kProductName) +
                                " runs on without its window. Open it again from the applications menu, or quit to "
                                "stop every agent.",
                        .on_click = NoticeAction{"app.show", std::nullopt},
                        .buttons = {{"Show", {"app.show", std::nullopt}}, {"Quit", {"app.quit", std::nullopt}}}});
}

}  // namespace reduri
