/*
 * Answers the page's requests for the custom scheme out of the embedded assets. WebKit calls serve
 * for each request; it decodes the path, checks the host, looks the file up and hands the outcome
 * to respond, which builds the reply with its status, MIME type and policy header. Found files and
 * 404 answers both go through respond, so both carry the policy.
 */
#include "host/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/assets.hpp"

namespace tessary::host {
namespace {

void respond(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime_type,
             int status, const char* reason) {
  // The bytes move to the heap because WebKit may still read the stream after this function
  // returns. GBytes points into this string without copying and deletes it when the last reference
  // goes.
  auto* owned = new std::string(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer data) { delete static_cast<std::string*>(data); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
  // The response takes the headers.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These calls drop only the local references; the request, response and stream hold their own
  // for as long as they need them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  // The path arrives percent-encoded; the embedded names are plain.
  std::unique_ptr<char, decltype(&g_free)> path(
      g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr), g_free);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  // The host string belongs to uri, so it is compared before the unref below. g_strcmp0 also
  // accepts a null host.
  const bool own_host = uri != nullptr && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  if (uri != nullptr) g_uri_unref(uri);

  std::optional<assets::Asset> asset;
  // path is null when an escape is malformed, such as "%zz"; that request, like one for another
  // host, ends in the 404.
  if (own_host && path != nullptr) asset = assets::find(path.get());
  // A screen's own address (no file name extension) is the page itself, which then shows that
  // screen: the desktop opens a page made again on the screen a notification names.
  if (!asset && own_host && path != nullptr) {
    const std::string_view asked(path.get());
    // Only the last segment counts: "/sync-errors" has no dot and gets the page, while a missing
    // "/app.js" stays a 404 instead of receiving HTML as a script. Without a slash, npos + 1 wraps
    // to 0 and the whole text is tested.
    if (asked.substr(asked.rfind('/') + 1).find('.') == std::string_view::npos) asset = assets::find("/index.html");
  }
  if (!asset) {
    respond(request, "Not found", "text/plain; charset=utf-8", 404, "Not Found");
    return;
  }
  respond(request, std::move(asset->bytes), asset->mime_type, 200, "OK");
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, asset_scheme, serve, nullptr, nullptr);
  // The context keeps ownership of the manager, so it is not released here.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
}

}  // namespace tessary::host
