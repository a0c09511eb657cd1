#pragma once
// The failure of one system call: its name and its error number. The thin wrappers of this folder
// return it, so that whoever reports the failure can say which call failed and why.

#include <string>

#include <tl/expected.hpp>

#include "os/os_error.h"

namespace reduri {

struct SysError {
  const char* call = "";  // the failing call, e.g. "pipe2"
  int code = 0;           // its errno

  // "pipe2: Too many open files (os error 24)".
  std::string text() const { return std::string(call) + ": " + os_error_text(code); }
};

template <class T>
using SysResult = tl::expected<T, SysError>;

inline tl::unexpected<SysError> sys_fail(const char* call, int code) { return tl::unexpected(SysError{call, code}); }

}  // namespace reduri
