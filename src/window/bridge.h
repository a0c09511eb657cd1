#pragma once
// The page's calls into the application: window.__REDURI__ (see bridge.js) posts each call as one
// message to the handler "reduri", and the bridge answers it exactly once.
//
//   {kind: "invoke", command, args}  → the supervising process's dispatcher (supervisor_link.h);
//                                      its result or error text
//   {kind: "openFolder", title}      → the desktop's folder chooser; the path or null
//   {kind: "saveFile", title, name, text}
//                                    → the desktop's save dialog, offering `name`; the text written
//                                      to the chosen file off this thread, then its path; null when
//                                      the user cancels; GIO's message when the write fails. Its
//                                      members are read from the page's value, not through JSON.
//   {kind: "notify", title, body}    → a desktop notification, sent by the supervising process; null
//
// Calls are refused unless the view shows the app's own page. The bridge borrows the view and the
// link, which must outlive it. Main thread only.

#include <string>

#include <webkit2/webkit2.h>

#include "link/gobject_ptr.h"
#include "window/page_reply.h"
#include "link/supervisor_link.h"

namespace reduri {

class Bridge {
 public:
  Bridge(WebKitWebView* view, SupervisorLink& link);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, const std::shared_ptr<PageReply>& page);
  void invoke(JSCValue* value, const std::shared_ptr<PageReply>& page);
  void open_folder(const std::string& title, const std::shared_ptr<PageReply>& page);
  void save_file_as(const std::string& title, const std::string& name, std::string text,
                    const std::shared_ptr<PageReply>& page);
  GtkWindow* parent_window() const;

  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> manager_;
  SupervisorLink& link_;
  gulong handler_id_ = 0;
};

}  // namespace reduri
