#pragma once
// The application's own origin, reduri://app/. It serves the page's files, compiled into the
// program as zlib-compressed resources and decompressed per request, each with its content type
// and the page's content-security policy as an HTTP header. A missing file or any other host is
// answered with an error, never with content.
//
// Main thread only (WebKit calls the handler there).

#include <string_view>

#include <webkit2/webkit2.h>

namespace reduri {

inline constexpr char kAppScheme[] = "reduri";
inline constexpr char kStartPage[] = "reduri://app/index.html";

// Only the app's own pages may use the bridge and be shown in the view.
bool is_app_uri(std::string_view uri);

void register_app_scheme(WebKitWebContext* context);

}  // namespace reduri
