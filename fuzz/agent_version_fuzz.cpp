// What `tarvel-agent --version` printed. The first word that holds a version decides: text before it
// that holds none, and text after it, change nothing; a version written out reads back as itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/agent_version.h"
#include "property.h"

using reduri::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto version = reduri::parse_agent_version(text);
  require(reduri::parse_agent_version("tarvel-agent v9.9.9 " + text) == version,
          "words without a version before the text change nothing");
  auto followed = reduri::parse_agent_version(text + "\n7.8.9");
  if (!version) {
    require(followed == reduri::AgentVersion{7, 8, 9}, "without a version of its own, the next word decides");
    return 0;
  }
  require(followed == version, "the first version decides");
  auto written = fmt::format("{}.{}.{}", version->major, version->minor, version->patch);
  require(reduri::parse_agent_version(written) == version, "a version written out reads back as itself");
  require(text.find(fmt::format("{}", version->major)) != std::string::npos, "the major number is in the text");
  return 0;
}
