/*
 * Drives one asynchronous call to its end: wait() turns the private context until done() has
 * stored the result, while a timer on the same context cancels the call once the bound passes.
 */
#include "desktop/bounded_call.h"

#include <utility>

namespace reduri {

BoundedCall::BoundedCall(std::chrono::milliseconds bound)
    : bound_(bound), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
  g_main_context_push_thread_default(context_);
}

BoundedCall::~BoundedCall() {
  if (result_ != nullptr) g_object_unref(result_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void BoundedCall::done(GObject*, GAsyncResult* result, gpointer self) {
  // GIO drops its own reference after the callback, so we take one.
  static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean BoundedCall::on_bound(gpointer self) {
  auto* call = static_cast<BoundedCall*>(self);
  call->timed_out_ = true;
  g_cancellable_cancel(call->cancellable());
  return G_SOURCE_REMOVE;
}

GAsyncResult* BoundedCall::wait() {
  GSource* timer = g_timeout_source_new(static_cast<guint>(bound_.count()));
  g_source_set_callback(timer, on_bound, this, nullptr);
  g_source_attach(timer, context_);
  while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
  // Detaches a timer that has not fired, since it holds a bare pointer to this object.
  g_source_destroy(timer);
  g_source_unref(timer);
  return std::exchange(result_, nullptr);
}

}  // namespace reduri
