#pragma once
// Reading members of a JSON body the way the platform does: absent or null is "not given",
// a wrong type is refused with error-invalid-parameter naming the member.
#include "model.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::sim::params {

using json = nlohmann::json;

std::optional<std::string> text(const json& body, const char* key);
std::string required_text(const json& body, const char* key);
// An identifier given as a number or as decimal text; "" counts as not given.
std::optional<Id> id(const json& body, const char* key);
std::optional<std::int64_t> integer(const json& body, const char* key);
std::optional<bool> flag(const json& body, const char* key);
std::optional<std::vector<std::string>> texts(const json& body, const char* key);
// Decimal text or number from a query or a form field.
std::optional<std::int64_t> parse_integer(const std::string& text);

}  // namespace tessary::sim::params
