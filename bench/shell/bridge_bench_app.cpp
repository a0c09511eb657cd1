// The application with one more command, `echo`, which answers its arguments: the bridge's own
// cost, to set against the real commands' round trips (bridge_bench.mjs drives it).

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "desktop/shell.h"

int main(int argc, char** argv) {
  using namespace reduri;
  const std::vector<std::string> words(argv + 1, argv + argc);
  auto line = parse_command_line(words);
  if (!line) return 2;
  Shell shell(*line, [](Dispatcher& dispatcher) {
    dispatcher.add("echo", [](const nlohmann::json& args) -> Result<Json> { return Json(args); });
  });
  return shell.run(argc, argv);
}
