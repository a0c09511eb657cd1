#pragma once
// What the program is called and which version it is, in one place: the application id (also the
// session bus name, the keyring's service, the desktop entry's and the icon's name), the product
// name that titles the window, the tray, notifications and the desktop entry, and the version and
// description of the project() line.

namespace reduri {

inline constexpr char kApplicationId[] = "io.tarvel.runner-desktop";
inline constexpr char kProductName[] = "Vornako Reduri";
inline constexpr char kVersion[] = REDURI_VERSION;
inline constexpr char kDescription[] = REDURI_DESCRIPTION;

}  // namespace reduri
