#pragma once
#include <optional>
#include <string>
#include <string_view>

// The frontend's files, compressed into the executable at build time. Both the desktop web
// view (tessary://localhost/...) and headless mode serve the page from here, never from disk.
namespace tessary::host::assets {

struct Asset {
  std::string bytes;
  std::string mime_type;
};

// path is the decoded URL path: "/index.html", "/assets/index-abc.js",
// "/__tessary/bridge-headless.js". "/" is "/index.html". A query or fragment is ignored.
// Nothing outside the page's files (the host's own images) can be reached.
std::optional<Asset> find(std::string_view path);

// The MIME type for a file name, from its extension; "application/octet-stream" when unknown.
std::string mime_type_for(std::string_view path);

// One of the host's own images ("icon.png", "tessary-drive-tray-symbolic.png"...), or
// nullopt. Not served to the page.
std::optional<std::string> host_file(std::string_view name);

}  // namespace tessary::host::assets
