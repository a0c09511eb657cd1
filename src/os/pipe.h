#pragma once
// Pipes and reading a descriptor to its end. Both ends are close-on-exec from birth; the child of
// a launch gets an end only as one of its standard streams (process_start.h).

#include <string>

#include "os/sys_error.h"
#include "os/unique_fd.h"

namespace reduri {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

[[nodiscard]] SysResult<Pipe> make_pipe();

// Everything `fd` delivers until end of file or an error (what was read until then).
[[nodiscard]] std::string read_to_end(const UniqueFd& fd);

// /dev/null opened for reading and writing, close-on-exec.
[[nodiscard]] SysResult<UniqueFd> open_null();

}  // namespace reduri
