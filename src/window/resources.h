#pragma once
// The files compiled into the program (see CMakeLists.txt): the page under
// /io/tarvel/runner-desktop/ui/, the bridge script and the icon. Registered once, before the
// shell looks any of them up.

extern "C" void reduri_register_resource(void);
