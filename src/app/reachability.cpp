/*
 * Tests whether a service accepts TCP connections, within one time limit. The base URL is cut down
 * to host and port, the host is resolved on a separate thread, and the resulting addresses are
 * tried in turn until one connects. A single deadline, set at the start, covers both resolving and
 * connecting. Each failure becomes a failed Check with its reason, and nothing is sent over the
 * connection.
 */
#include "app/reachability.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "os/os_error.h"
#include "os/unique_fd.h"

namespace reduri {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLabel = "Tarvel reachable";

// Anything but "http", a missing scheme included, gets 443.
std::uint16_t default_port(std::string_view scheme) { return scheme == "http" ? 80 : 443; }

// Digits only, with an optional leading plus sign, from 0 to 65535.
std::optional<std::uint16_t> port_number(std::string_view text) {
  // Removed by hand because from_chars does not accept a plus sign. A lone "+" leaves empty text
  // and is refused below, and 65536 is refused as out of range.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// Where the port follows the host: the last ':' of the authority, but for an IPv6 literal only a ':'
// right after its closing bracket. An IPv6 literal followed by anything else is all host.
std::size_t port_colon(std::string_view authority) {
  if (!authority.starts_with('[')) return authority.rfind(':');
  auto close = authority.find(']');
  // For "[::1]:8080" the bracket closes at 4 and the result is 5; "[::1]" alone has no port, and
  // its inner colons are never mistaken for one.
  if (close == std::string_view::npos || close + 1 >= authority.size() || authority[close + 1] != ':') {
    return std::string_view::npos;
  }
  return close + 1;
}

// The resolver takes an IPv6 literal without the brackets of its URL form.
std::string resolver_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::vector<SocketAddress> socket_addresses(const addrinfo* list) {
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    SocketAddress& address = addresses.emplace_back();
    // The length is kept beside the bytes because connect needs the size that fits the address
    // family.
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.size = entry->ai_addrlen;
  }
  return addresses;
}

// The resolver's answer if it comes before `deadline`. The lookup's thread owns a share of the
// answer's slot, so it may outlive this call.
Result<std::vector<SocketAddress>> resolve_before(const Resolver& resolve, const ServiceAddress& address,
                                                  Clock::time_point deadline, std::chrono::milliseconds limit) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Result<std::vector<SocketAddress>>> answer;
  };
  auto lookup = std::make_shared<Lookup>();
  // Detached because a blocking lookup cannot be cancelled. Everything is captured by value: after
  // a timeout the caller's references may be gone while the thread still runs.
  std::thread([lookup, resolve, address] {
    auto answer = resolve(address);
    std::lock_guard lock(lookup->mutex);
    lookup->answer = std::move(answer);
    lookup->answered.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  // The predicate covers an answer that arrived before the wait began, as well as spurious
  // wakeups.
  if (!lookup->answered.wait_until(lock, deadline, [&] { return lookup->answer.has_value(); })) {
    return fail(fmt::format("could not resolve {}: no answer within {:g} s", address.host,
                            std::chrono::duration<double>(limit).count()));
  }
  return std::move(*lookup->answer);
}

}  // namespace

Result<std::vector<SocketAddress>> system_resolve(const ServiceAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int status = ::getaddrinfo(resolver_host(address.host).c_str(), std::to_string(address.port).c_str(), &hints, &list);
  if (status != 0) {
    // With EAI_SYSTEM the actual reason is in errno; other codes have their own text.
    std::string error = status == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(status);
    return fail(fmt::format("could not resolve {}: {}", address.host, error));
  }
  // Copies the addresses out, since freeing the list releases them.
  auto addresses = socket_addresses(list);
  ::freeaddrinfo(list);
  return addresses;
}

namespace {

// 0 when `address` accepted a connection before `deadline`, else the error number.
int connect_one(const SocketAddress& address, Clock::time_point deadline) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the wait is bounded by poll
  // instead of the kernel's own timeout.
  UniqueFd socket(::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return errno;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.address), address.size) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd wanted{socket.get(), POLLOUT, 0};
  while (true) {
    // Recomputed on every pass so that an interrupted poll does not start the full wait again.
    // Rounding up turns 0.4 ms into 1 rather than into 0, which would count as expired too early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return errno;
  }
  // A ready socket only means that the attempt is over; SO_ERROR tells whether it succeeded (0) or
  // why not.
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

Check failed(std::string detail) { return Check{std::string(kLabel), false, std::move(detail)}; }

}  // namespace

// The addresses share the limit, so one that never replies can use up all of it and leave the rest
// untried. When every address fails in time, the last one's error is returned; an empty list gives
// ETIMEDOUT.
int connect_first(std::span<const SocketAddress> addresses, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  int error = ETIMEDOUT;
  for (const auto& address : addresses) {
    if (Clock::now() >= deadline) return ETIMEDOUT;
    error = connect_one(address, deadline);
    if (error == 0) return 0;
  }
  return error;
}

Result<ServiceAddress> service_address(std::string_view base_url) {
  std::string_view scheme;
  std::string_view rest = base_url;
  if (auto separator = base_url.find("://"); separator != std::string_view::npos) {
    scheme = base_url.substr(0, separator);
    rest = base_url.substr(separator + 3);
  }
  // With scheme "http" and the rest "me@box:8080/a", the authority is "me@box:8080"; dropping the
  // user part leaves "box:8080", hence host "box" and port 8080.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  auto colon = port_colon(authority);
  // Without a colon this is npos, and substr then takes the whole authority.
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return fail("no host in base URL");
  std::optional<std::uint16_t> port;
  if (colon != std::string_view::npos) port = port_number(authority.substr(colon + 1));
  // An empty port, as in "box:", gives no number and so falls back to the scheme's default.
  return ServiceAddress{std::string(host), port.value_or(default_port(scheme))};
}

Check reachability_check(std::string_view base_url, std::chrono::milliseconds limit, const Resolver& resolve) {
  const auto deadline = Clock::now() + limit;
  auto address = service_address(base_url);
  if (!address) return failed(address.error());
  auto resolved = resolve_before(resolve, *address, deadline, limit);
  if (!resolved) return failed(resolved.error());
  if (resolved->empty()) return failed(fmt::format("could not resolve {}", address->host));
  std::string where = fmt::format("{}:{}", address->host, address->port);
  // Connecting gets only what resolving left: of 5 s with 2 s spent, 3 s remain. If nothing
  // remains, connect_first answers ETIMEDOUT without trying an address.
  int error = connect_first(*resolved, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  if (error != 0) return failed(fmt::format("cannot reach {}: {}", where, os_error_text(error)));
  return Check{std::string(kLabel), true, fmt::format("connected to {}", where)};
}

}  // namespace reduri
