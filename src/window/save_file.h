#pragma once
// Writes a file the user chose to save to (a log from the page, which can be tens of megabytes)
// without blocking the window: GIO writes it on its own worker threads, into a temporary file that
// replaces the file only once it is complete, so that a failed save leaves an existing file as it
// was.
//
// Main thread only (any thread that runs the default main context). `done` is called exactly once
// on that thread, after the file was written or with GIO's own message ("Error opening file …: No
// such file or directory"); the bytes are kept until then.

#include <functional>
#include <string>

#include "core/result.h"

namespace reduri {

using SaveDone = std::function<void(Result<void>)>;

void save_file(const std::string& path, std::string bytes, SaveDone done);

}  // namespace reduri
