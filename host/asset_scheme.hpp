#pragma once
#include <webkit2/webkit2.h>

namespace tessary::host {

// The scheme the window's page is served from: tessary://localhost/<file>, out of the
// embedded assets, never from disk or network.
inline constexpr const char* asset_scheme = "tessary";
inline constexpr const char* start_page = "tessary://localhost/index.html";

// Sent with every page file: one default-src directive, the only policy the page gets.
inline constexpr const char* content_security_policy =
    "default-src blob: data: filesystem: wss: http: https: tessary: 'self'";

// Registers the scheme on `context` as secure and CORS-enabled (so the page may fetch its own
// files, e.g. the translation catalogues). Call before the first page load.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace tessary::host
