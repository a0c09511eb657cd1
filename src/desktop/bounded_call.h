#pragma once
// One asynchronous GIO call (libsecret's, for one) run to its end on the calling thread, in a main
// context of its own, and cancelled once its bound has passed. libsecret's blocking calls work the
// same way, without a bound: a keyring that never answers would hold them for ever.
//
//   BoundedCall call(bound);
//   secret_password_clearv(schema, attributes, call.cancellable(), BoundedCall::done, &call);
//   g_autoptr(GAsyncResult) result = call.wait();
//   ... the call's _finish(result, &error); call.timed_out() says whether the bound cancelled it
//
// Create, start and wait on one thread; the context is that thread's default from construction to
// destruction, so the call's answer is dispatched nowhere else. A cancelled call still answers
// (with G_IO_ERROR_CANCELLED), and wait() returns only then: nothing of the call outlives it.

#include <chrono>

#include <gio/gio.h>

#include "link/gobject_ptr.h"

namespace reduri {

class BoundedCall {
 public:
  explicit BoundedCall(std::chrono::milliseconds bound);
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
  ~BoundedCall();

  GCancellable* cancellable() const { return cancellable_.get(); }
  // The callback to hand the call, with this object as its user data.
  static void done(GObject* source, GAsyncResult* result, gpointer self);
  // Runs the context until the call has answered; returns its result, owned by the caller.
  GAsyncResult* wait();
  bool timed_out() const { return timed_out_; }

 private:
  static gboolean on_bound(gpointer self);

  std::chrono::milliseconds bound_;
  GMainContext* context_;  // owned
  GObjectPtr<GCancellable> cancellable_;
  GAsyncResult* result_ = nullptr;  // owned until wait() hands it over
  bool timed_out_ = false;
};

}  // namespace reduri
