// The shared agent configuration ~/.tarvel/agent.toml. The first `runtime_id` line with a value
// decides; the value is trimmed and on one line; line endings written as CR LF, and lines before it
// that are not `runtime_id` lines, change nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shared_login.h"
#include "core/text.h"
#include "property.h"

using reduri::fuzz::require;

namespace {

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!reduri::is_valid_utf8(text)) return 0;  // such a file is not read
  auto value = reduri::shared_runtime_id(text);
  require(reduri::shared_runtime_id(with_crlf(text)) == value, "CR LF line endings change nothing");
  require(reduri::shared_runtime_id("[agent]\n# runtime_id = x\nruntime_id_old = \"y\"\nruntime_id = ''\n" + text) ==
              value,
          "lines that are not runtime_id lines, or hold no value, change nothing");
  if (!value) return 0;
  require(!value->empty() && reduri::trim(*value) == *value, "a value is trimmed and not empty");
  require(value->find('\n') == std::string::npos, "a value lies on one line");
  require(text.find(*value) != std::string::npos, "a value is taken from the text");
  if (!is_quote(value->front()) && !is_quote(value->back())) {
    require(reduri::shared_runtime_id("runtime_id = \"" + *value + "\"\n") == value, "a value written reads back");
  }
  return 0;
}
