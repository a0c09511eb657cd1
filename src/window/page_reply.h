#pragma once
// The one answer owed to a call from the page.
//
// PageReply owns a reference to WebKit's reply object and to the JavaScript context the answer is
// built in. It is answered on the main thread only; the first answer wins and any later one is
// ignored, so a call is never answered twice. A command's answer arrives already in the text it
// crosses in (answer_text.h), made in the supervising process.

#include <memory>

#include <webkit2/webkit2.h>

#include "app/reply.h"
#include "link/gobject_ptr.h"

namespace reduri {

class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply();

  void answer(const Result<Json>& result);
  // The same with the answer already in the text it crosses in (answer_text.h).
  void send(const Result<std::string>& text);

 private:
  WebKitScriptMessageReply* reply_;  // owned reference
  GObjectPtr<JSCContext> context_;
  bool answered_ = false;
};

}  // namespace reduri
