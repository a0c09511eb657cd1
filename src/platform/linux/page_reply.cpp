#include "platform/linux/page_reply.h"

#include "platform/linux/main_thread.h"

namespace reduri {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() { webkit_script_message_reply_unref(reply_); }

void PageReply::answer(const Result<Json>& result) {
  if (answered_) return;
  answered_ = true;
  if (!result) {
    webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
    return;
  }
  // JSON text crosses to the page as one string, which bridge.js parses: far cheaper than building
  // the object here and having WebKit serialise it member by member.
  const std::string json = result->dump(-1, ' ', false, Json::error_handler_t::replace);
  g_autoptr(JSCValue) value = jsc_value_new_string(context_.get(), json.c_str());
  webkit_script_message_reply_return_value(reply_, value);
}

Reply make_reply(std::shared_ptr<PageReply> page) {
  return [page = std::move(page)](Result<Json> result) mutable {
    run_on_main_thread([page = std::move(page), result = std::move(result)] { page->answer(result); });
  };
}

}  // namespace reduri
