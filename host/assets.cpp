/*
 * Finds files in the resource bundle linked into the executable and returns them as copies. Page
 * files and host images live under two separate prefixes; find and host_file each check the name
 * they are given before joining it to their own prefix, then share lookup.
 */
#include "host/assets.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

extern "C" GResource* tessary_assets_get_resource(void);

namespace tessary::host::assets {
namespace {

// No trailing slash here, because find appends a path that starts with one; host_prefix ends in a
// slash because host_file takes bare names.
constexpr std::string_view web_prefix = "/tessary/web";
constexpr std::string_view host_prefix = "/tessary/host/";

std::optional<std::string> lookup(const std::string& resource_path) {
  GBytes* data = g_resource_lookup_data(tessary_assets_get_resource(), resource_path.c_str(),
                                        G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (data == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
  // The copy is made before the unref, since bytes points into data. An empty resource may give a
  // null pointer, which std::string must not be built from.
  std::string copy(bytes == nullptr ? "" : std::string(bytes, size));
  g_bytes_unref(data);
  return copy;
}

// Dot segments and empty segments are refused outright rather than trusting the bundle's
// lookup to treat them as plain names: the host's images sit beside the page's files.
bool plain_segments(std::string_view path) {
  // Skips the leading slash, which find has already checked.
  std::size_t start = 1;
  // The <= lets a trailing slash count as an empty last segment: for "/a/" (size 3) start reaches
  // 3, the segment is empty and the path is refused. For "/a" start goes from 1 to 3, past size 2,
  // and the loop ends.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
      {"xml", "application/xml"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searched in the last segment only, so a dot in a folder name does not count: "/v1.2/LOGO.SVG"
  // gives "SVG", lowered to "svg" below.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // The parameter is unsigned char because std::tolower is undefined for negative char values.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : types) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<Asset> find(std::string_view path) {
  // npos is the largest value, so min picks whichever mark comes first, or keeps the whole path
  // when there is none: "/a.js?v=2#x" has them at 5 and 9 and becomes "/a.js".
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  // From here on path is not empty, which front() below needs.
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/' || !plain_segments(path)) return std::nullopt;
  auto bytes = lookup(std::string(web_prefix) + std::string(path));
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), mime_type_for(path)};
}

std::optional<std::string> host_file(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return lookup(std::string(host_prefix) + std::string(name));
}

}  // namespace tessary::host::assets
