// Base URLs for the reachability check. The host and port must follow its table: the host stands in
// the authority, after any user information and before the port; the port is the number written
// after the host, else 80 for "http" and 443 for anything else.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/reachability.h"
#include "property.h"

using reduri::fuzz::require;

namespace {

struct Parts {
  std::string_view scheme;
  std::string_view authority;  // up to the first '/', '?' or '#'
};

Parts split(std::string_view url) {
  Parts parts;
  if (auto separator = url.find("://"); separator != std::string_view::npos) {
    parts.scheme = url.substr(0, separator);
    url.remove_prefix(separator + 3);
  }
  parts.authority = url.substr(0, url.find_first_of("/?#"));
  return parts;
}

// The number after the host as the table reads it: digits with an optional plus sign, at most 65535.
bool names_port(std::string_view text, std::uint16_t port) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value == port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  auto parts = split(url);
  auto address = reduri::service_address(url);
  if (!address) {
    require(address.error() == "no host in base URL", "the only failure is a missing host");
    return 0;
  }
  const std::string& host = address->host;
  require(!host.empty(), "a host is never empty");
  require(host.find_first_of("/?#@") == std::string::npos, "a host holds no path, query, fragment or user");
  // The host starts after the user information, and only a port may follow it.
  std::string_view from_host = parts.authority.substr(parts.authority.rfind('@') + 1);  // npos + 1 is 0
  require(from_host.starts_with(host), "the host starts after the user information");
  std::string_view after = from_host.substr(host.size());
  require(after.empty() || after.front() == ':', "only a port follows the host");
  auto close = host.front() == '[' ? host.find(']') : std::string::npos;
  if (close != std::string::npos) {
    require(close + 1 == host.size() || after.empty(), "an IPv6 literal ends the host, else the authority is all host");
  } else if (host.front() != '[') {
    require(after.find(':', 1) == std::string_view::npos, "the port follows the last ':'");
  }
  std::uint16_t default_port = parts.scheme == "http" ? 80 : 443;
  bool written = !after.empty() && names_port(after.substr(1), address->port);
  require(written || address->port == default_port, "the port is the one written after the host, else the default");
  if (!after.empty() && address->port != default_port) require(written, "a port other than the default is written");
  return 0;
}
