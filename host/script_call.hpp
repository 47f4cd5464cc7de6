#pragma once
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessary::host {

// JavaScript text that calls `function` (a fixed name such as "__TESSARY__.resolve") with the
// given values as literal arguments. Values are serialised as JSON, with invalid UTF-8 replaced
// and U+2028/U+2029 escaped, so no value can end the call early or inject code.
std::string script_call(std::string_view function, std::initializer_list<nlohmann::json> args);

// One value as a JavaScript literal, under the same rules. The ordered form keeps an object's
// members in the order given (the command replies whose order is part of their format).
std::string script_literal(const nlohmann::json& value);
std::string script_literal(const nlohmann::ordered_json& value);

}  // namespace tessary::host
