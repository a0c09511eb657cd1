#pragma once
// What a person at a terminal reads: the runtimes as aligned columns, readiness checks one a line,
// and the runtime a RUNTIME word names. Pure functions of the commands' JSON answers.

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"

namespace reduri {

// The profile (from list_runtimes) that `wanted` names: its id, else its exact name, else its
// name ignoring case. Unknown and ambiguous words are errors that list the candidates.
Result<Json> find_runtime(const Json& profiles, std::string_view wanted);

// Columns NAME ID ENGINE STATE PID RESTARTS ACTIVITY, one row per profile in list order, with its
// status from runtime_status ("stopped" when it has none). `colour`: states in ANSI colours.
std::string runtime_table(const Json& profiles, const Json& statuses, bool colour);

// One line per check: ✓ or ✗, the label, and the detail.
std::string check_lines(const Json& checks, bool colour);

// The profile that `add CODE` saves from parse_connect_code's payload, under the new `id`: named
// "Runtime " and the first six characters of its runtime id, as the window's editor names it.
Json runtime_from_code(const Json& payload, const std::string& id);

// How long ago, as a person says it: "just now", "42 s ago", "2 min ago", "3 h ago", "2 days ago".
std::string relative_time(std::chrono::seconds ago);

// The status line about the last readiness check: "readiness (checked 2 min ago): 3 of 4 pass" and
// the failed checks' lines.
std::string readiness_summary(const Json& checks, std::chrono::seconds ago, bool colour);

// status RUNTIME --json: the runtime's runtime_status entry, or a stopped runtime's when it has none.
Json status_of_runtime(const Json& statuses, const std::string& id);

// A runtime's limits as runtime_limits answers them: "limits: memory 4G, cpus 2, tasks 512" or
// "limits: none", then each reason one does not apply here on a line of its own.
std::string limit_lines(const Json& answer);

// A runtime's confinement as runtime_confinement answers it: "confinement: not confined" or
// "confinement: confined (also writable: /a, /b)", then, when on, why it cannot be confined here or the
// rights at the kernel's ABI, and the hint of a refused write, each on its own line.
std::string confinement_lines(const Json& answer);

// Agent output as a terminal may show it: every control character but tab (C0, DEL and C1, which
// would move the cursor, retitle the window or write the clipboard) written as \xHH. Text that is
// not valid UTF-8 stays as it is.
std::string escape_controls(std::string_view text);

// list --json: each profile with a "status" member holding its runtime_status entry, or null.
Json joined_runtimes(const Json& profiles, const Json& statuses);

}  // namespace reduri
