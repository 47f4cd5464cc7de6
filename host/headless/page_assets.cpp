#include "host/headless/page_assets.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/assets.hpp"
#include "host/headless/json_answers.hpp"

namespace tessary::host::headless {

namespace {

constexpr std::string_view bridge_tag = "<script src=\"/__tessary/bridge-headless.js\"></script>";

bool is_html(std::string_view mime_type) { return mime_type.starts_with("text/html"); }

// The bridge must exist before any page script runs: its tag becomes the first child of <head>.
std::string with_bridge(std::string html) {
  const auto lower_find = [&html](std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= html.size(); ++i) {
      bool match = true;
      for (std::size_t j = 0; j < needle.size() && match; ++j) {
        match = std::tolower(static_cast<unsigned char>(html[i + j])) == needle[j];
      }
      if (match) return i;
    }
    return std::string::npos;
  };
  for (const std::string_view tag : {std::string_view("<head"), std::string_view("<html")}) {
    auto at = lower_find(tag, 0);
    while (at != std::string::npos) {
      const char next = at + tag.size() < html.size() ? html[at + tag.size()] : '\0';
      if (next == '>' || std::isspace(static_cast<unsigned char>(next))) break;
      at = lower_find(tag, at + 1);  // "<header", not "<head"
    }
    if (at == std::string::npos) continue;
    const auto close = html.find('>', at);
    if (close == std::string::npos) break;
    html.insert(close + 1, bridge_tag);
    return html;
  }
  return std::string(bridge_tag) + html;
}

// A path whose last segment has no extension is a route of the page (a reload on
// /boxes): it gets the page itself.
bool is_page_route(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find('.') == std::string_view::npos;
}

void serve_asset(const httplib::Request& req, httplib::Response& res) {
  auto asset = assets::find(req.path);
  if (!asset && is_page_route(req.path)) asset = assets::find("/index.html");
  if (!asset) {
    send_json(res, 404, error_body("not found: " + req.path));
    return;
  }
  if (is_html(asset->mime_type)) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(with_bridge(std::move(asset->bytes)), asset->mime_type);
  } else {
    // Sent as they are, through a provider of known length (which the library never
    // compresses): compressing the script bundle at the library's brotli setting took seconds
    // per request, to save nothing over loopback.
    auto bytes = std::make_shared<std::string>(std::move(asset->bytes));
    res.set_content_provider(bytes->size(), asset->mime_type,
                             [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= bytes->size()) return false;
                               return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
                             });
  }
}

}  // namespace

void add_page_route(httplib::Server& server) { server.Get(".*", serve_asset); }

}  // namespace tessary::host::headless
