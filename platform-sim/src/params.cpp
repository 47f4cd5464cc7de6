/*
 * Reads typed values out of a JSON body and reports bad ones as PlatformError. The readers share
 * one lookup, member, and then accept only the forms they can convert; other types end in invalid.
 * A missing value comes back as nullopt so that the caller picks the default, except in
 * required_text, which throws.
 */
#include "params.hpp"

#include "platform_error.hpp"

#include <charconv>

namespace tessary::sim::params {

namespace {

// Being noreturn lets the value-returning readers end with this call.
[[noreturn]] void invalid(const char* key) {
  throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", key);
}

// The pointer refers into body, so it must not outlive it. A body that is not an object counts as
// having no members.
const json* member(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::int64_t> parse_integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The whole text must be used up: "12" gives 12, while "12a", " 12" and a number too large for
  // 64 bits give nullopt.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::string> text(const json& body, const char* key) {
  const json* value = member(body, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) invalid(key);
  return value->get<std::string>();
}

std::string required_text(const json& body, const char* key) {
  auto value = text(body, key);
  if (!value) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", key);
  return *value;
}

std::optional<Id> id(const json& body, const char* key) {
  const json* value = member(body, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) return value->get<Id>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Only a float without a fraction survives the round trip: 3.0 gives 3, but 3.5 is cut to 3,
    // differs and is refused.
    if (d == static_cast<double>(static_cast<Id>(d))) return static_cast<Id>(d);
    invalid(key);
  }
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    auto parsed = parse_integer(s);
    if (!parsed) invalid(key);
    return parsed;
  }
  invalid(key);
}

std::optional<std::int64_t> integer(const json& body, const char* key) { return id(body, key); }

std::optional<bool> flag(const json& body, const char* key) {
  const json* value = member(body, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  // Any integer other than 0 counts as true, so 2 and -1 do too.
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
  }
  invalid(key);
}

std::optional<std::vector<std::string>> texts(const json& body, const char* key) {
  const json* value = member(body, key);
  if (value == nullptr) return std::nullopt;
  // An empty array gives an empty list, which differs from nullopt; a single item that is not a
  // string refuses the whole list.
  if (!value->is_array()) invalid(key);
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) invalid(key);
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace tessary::sim::params
