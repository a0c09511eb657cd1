#pragma once
// Hands work from any thread to the GTK main thread.
//
// The idle source owns the closure: it runs it once on the main loop and frees it in the source's
// destroy notify, also when the loop ends before the closure ran. An exception thrown by the
// closure is caught and written to standard error; none unwinds into GLib.

#include <functional>

namespace reduri {

void run_on_main_thread(std::function<void()> work);

}  // namespace reduri
