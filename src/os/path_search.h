#pragma once
// The one search for a program on a PATH, used by the launch and by the readiness checks alike,
// so that what the checks find is what a launch can run.

#include <string>
#include <string_view>

#include "os/sys_error.h"

namespace reduri {

// A name holding '/' is taken as it is; any other name is looked for in each directory of the
// ':'-separated `search_path` in order (empty parts are skipped: they would mean the working
// directory). The first executable regular file wins. Errors: ENOENT when nothing was found,
// EACCES when only files that cannot be executed (or are not regular files) were found.
[[nodiscard]] SysResult<std::string> find_program(std::string_view name, std::string_view search_path);

}  // namespace reduri
