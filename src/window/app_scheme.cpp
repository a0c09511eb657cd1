/*
 * Answers WebKit's requests for the application's own scheme with files from the program's
 * resources. register_app_scheme installs serve, which checks the URI, turns its path into a
 * resource name and ends the request through finish_with or finish_not_found. Each request is
 * finished before serve returns, and nothing is kept from one request to the next.
 */
#include "window/app_scheme.h"

#include <array>
#include <string>
#include <utility>

#include <libsoup/soup.h>

namespace reduri {

namespace {

// The closing slash is part of the test: without it, a host that merely begins with "app" would
// match too.
constexpr std::string_view kAppPrefix = "reduri://app/";
constexpr char kResourceRoot[] = "/io/tarvel/runner-desktop/ui";

// Everything from the page's own origin only; no connection to any other host, no frames.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; frame-src 'none'";

constexpr std::array<std::pair<std::string_view, const char*>, 8> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
}};

const char* content_type(std::string_view path) {
  // The order of the table does not matter: "x.mjs" does not end with ".js", because the dot is
  // part of the suffix. The match is case-sensitive.
  for (const auto& [suffix, type] : kContentTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
}

void finish_with(WebKitURISchemeRequest* request, GBytes* body, const char* path) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  // The headers replace WebKit's own, so they repeat the content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!is_app_uri(uri) || path == nullptr) return finish_not_found(request, uri);
  std::string resource = std::string(kResourceRoot) + path;
  g_autoptr(GBytes) body =
      g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (body == nullptr) return finish_not_found(request, uri);
  finish_with(request, body, path);
}

}  // namespace

bool is_app_uri(std::string_view uri) { return uri.starts_with(kAppPrefix); }

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
}

}  // namespace reduri
