#include "window/page_reply.h"

#include "link/answer_text.h"

namespace reduri {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() { webkit_script_message_reply_unref(reply_); }

namespace {

// The answer crosses to the page as one string, which bridge.js parses: far cheaper than building
// the object here and having WebKit serialise it member by member.
Result<std::string> text_of(const Result<Json>& result) {
  return result.map([](const Json& json) { return answer_text(json); });
}

}  // namespace

void PageReply::answer(const Result<Json>& result) { send(text_of(result)); }

void PageReply::send(const Result<std::string>& text) {
  if (answered_) return;
  answered_ = true;
  if (!text) {
    webkit_script_message_reply_return_error_message(reply_, text.error().c_str());
    return;
  }
  g_autoptr(JSCValue) value = jsc_value_new_string(context_.get(), text->c_str());
  webkit_script_message_reply_return_value(reply_, value);
}

}  // namespace reduri
