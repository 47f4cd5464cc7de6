#pragma once
#include <httplib.h>

#include <string>
#include <string_view>

// The access token of one start: only a caller that has it (the page, a script that read the
// token file) may send commands or open the event stream.
namespace tessary::host::headless {

constexpr std::string_view token_header = "X-Tessary-Token";

// 32 hex digits from the system's random source.
std::string random_token();

// The token of this start, from the header (or, for the event stream an EventSource opens, the
// query).
bool has_token(const httplib::Request& req, const std::string& token, bool query_allowed);

}  // namespace tessary::host::headless
