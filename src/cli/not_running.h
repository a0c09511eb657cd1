#pragma once
// A terminal command when no application is running on this desktop session, answered from the
// profile file alone, which is read and never changed.
//
// `list` and `status` show every runtime as "stopped", with a note on standard error, in the same
// shapes as the running application's answers; `stop` (with --all too) and `quit` have nothing to
// do and succeed; `logs` and `check` need the running application and exit 3. `start` and `restart` need it too, but only
// for runtimes that exist: a RUNTIME word that names none is answered here, and the application is
// not started for it. `add` needs the application.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace reduri {

struct Answer {
  int status = 0;
  std::string out;  // for standard output, UTF-8
  std::string err;  // for standard error, UTF-8
};

// The answer to write, or nullopt when the command must go to the application, started for it.
// `store` is the profile file.
std::optional<Answer> answer_not_running(const CommandLine& line, const std::filesystem::path& store);

}  // namespace reduri
