#pragma once
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string_view>

// Answers in JSON, as the page's bridge reads them.
namespace tessary::host::headless {

// Ordered, so answers read {"ok", "value"} / {"ok", "error"} as the contract writes them.
using ordered_json = nlohmann::ordered_json;

ordered_json error_body(std::string_view message);

void send_json(httplib::Response& res, int status, const ordered_json& body);

}  // namespace tessary::host::headless
