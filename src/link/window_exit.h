#pragma once
// How the window program's exit status speaks to the supervising process: the status of a window
// process whose display went away (the X server or the Wayland compositor ended), which is no
// crash of its own: it is not started again on that display.

namespace reduri {

inline constexpr int kExitDisplayLost = 4;

}  // namespace reduri
