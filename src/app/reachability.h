#pragma once
// Whether the board service answers: its host and port read from the profile's base URL, then
// name resolution and a TCP connection under a time limit. Callable from any thread; blocks.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/check.h"
#include "core/result.h"

namespace reduri {

struct ServiceAddress {
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const ServiceAddress&) const = default;
};

// The host and port of `base_url`, taken as it stands: port 80 for "http", else 443, unless the
// authority names one. Fails with "no host in base URL" when the authority is empty.
Result<ServiceAddress> service_address(std::string_view base_url);

// The "Tarvel reachable" check. Every resolved address is tried in order until one accepts a
// connection, all within `limit`; the connection is closed at once.
Check reachability_check(std::string_view base_url, std::chrono::milliseconds limit);

}  // namespace reduri
