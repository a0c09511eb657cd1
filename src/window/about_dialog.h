#pragma once
// The "About Vornako Reduri" dialog: the name, the version and what the application is for.
//
// One dialog for the whole run: showing it again presents the one already open. Main thread only.

namespace reduri {

void show_about_dialog();

}  // namespace reduri
