#include "host/headless/json_answers.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace tessary::host::headless {

using nlohmann::json;

ordered_json error_body(std::string_view message) {
  return {{"ok", false}, {"error", message}};
}

void send_json(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  // Through a provider of known length, which the library never compresses (as the page's
  // assets): brotli at the library's setting took 13 s over the 3.5 MB answer of sync_errors
  // with 10,000 entries, to save nothing over loopback.
  auto text = std::make_shared<std::string>(body.dump(-1, ' ', false, json::error_handler_t::replace));
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset >= text->size()) return false;
                             return sink.write(text->data() + offset, std::min(length, text->size() - offset));
                           });
}

}  // namespace tessary::host::headless
