#include "platform/linux/page_reply.h"

#include "platform/linux/main_thread.h"

namespace reduri {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() { webkit_script_message_reply_unref(reply_); }

namespace {

// JSON text crosses to the page as one string, which bridge.js parses: far cheaper than building
// the object here and having WebKit serialise it member by member.
Result<std::string> json_text(const Result<Json>& result) {
  return result.map([](const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); });
}

}  // namespace

void PageReply::answer(const Result<Json>& result) { answer_text(json_text(result)); }

void PageReply::answer_text(const Result<std::string>& json) {
  if (answered_) return;
  answered_ = true;
  if (!json) {
    webkit_script_message_reply_return_error_message(reply_, json.error().c_str());
    return;
  }
  g_autoptr(JSCValue) value = jsc_value_new_string(context_.get(), json->c_str());
  webkit_script_message_reply_return_value(reply_, value);
}

Reply make_reply(std::shared_ptr<PageReply> page) {
  return [page = std::move(page)](Result<Json> result) mutable {
    run_on_main_thread([page = std::move(page), json = json_text(result)] { page->answer_text(json); });
  };
}

}  // namespace reduri
