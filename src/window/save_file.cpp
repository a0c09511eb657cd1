/*
 * Hands a save to GIO's asynchronous replace and turns its outcome into one Result for the caller.
 * The callback and the bytes both live on the heap across the call: save_file gives them up from
 * their unique_ptrs, on_written takes the callback back, and the GBytes deletes the string with
 * its last reference.
 */
#include "window/save_file.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <gio/gio.h>

namespace reduri {

namespace {

void on_written(GObject* file, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SaveDone> done(static_cast<SaveDone*>(data));
  g_autoptr(GError) error = nullptr;
  const bool written = g_file_replace_contents_finish(G_FILE(file), result, nullptr, &error);
  // GLib's C main loop calls this function, and a C++ exception must not unwind through C frames,
  // so one from the callback ends here.
  try {
    (*done)(written ? Result<void>() : fail(error->message));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornako-reduri: answering a save failed: %s\n", e.what());
  }
}

}  // namespace

void save_file(const std::string& path, std::string bytes, SaveDone done) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  // GBytes takes the string over: tens of megabytes are not copied again.
  auto* owned = std::make_unique<std::string>(std::move(bytes)).release();
  g_autoptr(GBytes) contents = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  g_file_replace_contents_bytes_async(file, contents, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, on_written,
                                      std::make_unique<SaveDone>(std::move(done)).release());
}

}  // namespace reduri
