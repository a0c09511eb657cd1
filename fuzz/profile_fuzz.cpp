// The profile file, runtimes.json, as the store reads and writes it: a list that reads must write a
// text that reads back to the same list and writes again to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime_json.h"
#include "core/text.h"
#include "property.h"

using reduri::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!reduri::is_valid_utf8(text)) return 0;  // the store refuses such a file before reading it
  auto runtimes = reduri::runtimes_from_text(text);
  if (!runtimes) {
    require(!runtimes.error().empty(), "a file that cannot be read gets a message");
    return 0;
  }
  std::string written = reduri::runtimes_to_text(*runtimes);
  require(reduri::is_valid_utf8(written), "the written file is UTF-8");
  auto reread = reduri::runtimes_from_text(written);
  require(reread.has_value(), "a written file reads back");
  require(*reread == *runtimes, "a written file reads back to the same profiles");
  require(reduri::runtimes_to_text(*reread) == written, "writing what was read back gives the same text");
  return 0;
}
