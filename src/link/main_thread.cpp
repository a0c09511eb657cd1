/*
 * Boxes a closure on the heap so that it can travel as GLib's untyped callback data to an idle
 * source.
 */
#include "link/main_thread.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <glib.h>

namespace reduri {

namespace {

using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  try {
    (*static_cast<Work*>(data))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: main-thread task failed: %s\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void run_on_main_thread(std::function<void()> work) {
  auto owned = std::make_unique<Work>(std::move(work));
  // release() gives the box to the source; destroy_work deletes it once run_once returns
  // G_SOURCE_REMOVE.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned.release(), destroy_work);
}

}  // namespace reduri
