#pragma once
// The result of an operation that can fail: a value, or the human-readable message that says why.
// Messages are worded for the user and reach the page unchanged; there are no error codes.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace reduri {

template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace reduri
