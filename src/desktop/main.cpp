// Vornako Reduri: supervises the developer's agent processes behind one window and a tray icon.
//
// This process never loads WebKit: window `main` runs in a process of its own (window_process.h).
// The command line is read first: help, the version, usage errors and the history's requests (read
// from its file) are answered here without touching the desktop. Everything else runs through the
// shell, whose primary instance owns the agents; whatever ends it, every agent is stopped before
// main returns.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/store.h"
#include "cli/command_line.h"
#include "cli/history_verbs.h"
#include "core/product.h"
#include "history/history_file.h"
#include "desktop/not_running.h"
#include "desktop/shell.h"
#include "desktop/terminal_command.h"

int main(int argc, char** argv) {
  using namespace reduri;
  const std::vector<std::string> words(argv + 1, argv + argc);
  auto line = parse_command_line(words);
  if (!line) {
    std::fprintf(stderr, "vornako-reduri: %s\nTry 'vornako-reduri --help'.\n", line.error().c_str());
    return 2;
  }
  if (line->verb == Verb::help) {
    std::fputs(usage_text(line->text).c_str(), stdout);
    return 0;
  }
  if (line->verb == Verb::version) {
    std::printf("vornako-reduri %s\n", kVersion);
    return 0;
  }
  print_terminal_output_as_utf8();
  if (is_history_request(*line)) {
    auto answer = answer_history_request(*line, default_store_path(), default_history_path(),
                                         std::chrono::system_clock::now(), isatty(STDOUT_FILENO) == 1);
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    return answer.status;
  }
  if (auto answered = answer_unless_running(*line)) return *answered;
  Shell shell(*line);
  return shell.run(argc, argv);
}
