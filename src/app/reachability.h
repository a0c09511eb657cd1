#pragma once
// Whether the board service answers: its host and port read from the profile's base URL, then
// name resolution and a TCP connection under a time limit. Callable from any thread; blocks.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/check.h"
#include "core/result.h"

namespace reduri {

struct ServiceAddress {
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const ServiceAddress&) const = default;
};

// The host and port of `base_url`, taken as it stands (not trimmed). The authority follows "://"
// (or starts the text when there is none) and ends at the first '/', '?' or '#'; user information up
// to its last '@' is dropped. The port is the number after the last ':', else 80 for the scheme
// "http" and 443 for any other. An IPv6 literal keeps its brackets in the host, and its port
// follows the closing bracket. Fails with "no host in base URL" when the host is empty.
Result<ServiceAddress> service_address(std::string_view base_url);

struct SocketAddress {
  sockaddr_storage address{};
  socklen_t size = 0;
};

// 0 when one of `addresses`, tried in order, accepts a TCP connection within `limit` in all; the
// connection is closed at once. Otherwise the error number of the last attempt, or ETIMEDOUT.
int connect_first(std::span<const SocketAddress> addresses, std::chrono::milliseconds limit);

// Name resolution: the addresses of a service, in the resolver's order.
using Resolver = std::function<Result<std::vector<SocketAddress>>(const ServiceAddress&)>;

// The system's resolver (getaddrinfo), which sets no time limit of its own.
Result<std::vector<SocketAddress>> system_resolve(const ServiceAddress& address);

// The "Tarvel reachable" check. The name is resolved, then every address is tried in order until
// one accepts a connection, all within `limit`; the connection is closed at once. A resolver that
// has not answered when the limit has passed is left to finish on a thread of its own.
Check reachability_check(std::string_view base_url, std::chrono::milliseconds limit,
                         const Resolver& resolve = system_resolve);

}  // namespace reduri
