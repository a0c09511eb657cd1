#pragma once
// The operating system's description of an error number, as users see it in messages:
// "No such file or directory (os error 2)".

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace reduri {

inline std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

}  // namespace reduri
