#pragma once
// The application's icon, compiled into the program (resources.h), as every window's default icon.
// Main thread, after the resources are registered.

namespace reduri {

void set_default_icon();

}  // namespace reduri
