/*
 * Turns a label, an optional context and a list of values into one log line and passes it to the
 * log under a target derived from a source path. LogValue converts each value to text on
 * construction, masking secret members of JSON objects on the way, and remembers whether it counts
 * as empty. Logger::write then joins these texts with build_log_line and picks the level from the
 * logger's kind.
 */
#include "core/platform/logger.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/failure.hpp"
#include "core/platform/log.hpp"

namespace tessary::platform {

using nlohmann::json;

namespace {

// Member names whose values never reach a log line, compared without regard to case.
constexpr std::array<std::string_view, 9> secret_members = {
    "accesstoken", "auth_token", "refreshtoken", "token",         "password",
    "signin-password", "authorization", "x-application", "client_token"};

// Matches the whole name after lowering it, so "Token" is found but "token_count" is not. Entries
// of the list must be lower case themselves.
bool is_secret_member(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(secret_members.begin(), secret_members.end(), lower) != secret_members.end();
}

// Builds a masked copy and leaves the input as it was. A secret member is replaced whole, even
// when it is an object or array; a null one stays null, so the line still shows that no value was
// there.
json redacted(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [name, member] : value.items()) {
      out[name] = is_secret_member(name) && !member.is_null() ? json("[redacted]") : redacted(member);
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(redacted(item));
    return out;
  }
  return value;
}

// Invalid UTF-8 is replaced in the output; the default handler would throw from within a logging
// call.
std::string json_text(const json& value) {
  return redacted(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Null, false, "", zero and NaN count as falsy; empty arrays and objects do not.
bool is_falsy(const json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    return number == 0 || std::isnan(number);
  }
  if (value.is_number()) return value.get<std::int64_t>() == 0 && value.get<std::uint64_t>() == 0;
  return false;
}

}  // namespace

// Writes the milliseconds since the epoch in base 36, lowest digit first, then reverses them. For
// 1000 ms, 1000 % 36 is 28 ('s') and the remaining 27 is 'r', so the id "box" gives "box-rs". A
// time before the epoch is clamped to 0, and the do-while still yields the digit "0".
std::string make_process_id(std::optional<std::string_view> externalId,
                            std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto millis = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, duration_cast<milliseconds>(now.time_since_epoch()).count()));
  std::string digits;
  do {
    const auto digit = static_cast<char>(millis % 36);
    digits.push_back(digit < 10 ? static_cast<char>('0' + digit) : static_cast<char>('a' + digit - 10));
    millis /= 36;
  } while (millis != 0);
  std::reverse(digits.begin(), digits.end());
  // U+229B CIRCLED ASTERISK OPERATOR when the work concerns no one box.
  const std::string prefix = externalId ? std::string(*externalId) : std::string("\xE2\x8A\x9B");
  return prefix + "-" + digits;
}

LogValue::LogValue(std::string_view text) : text_(text), empty_(text.empty()) {}

LogValue::LogValue(const json& value) : empty_(is_falsy(value)) {
  // A JSON string is taken as its bare text without quotes; other values are serialised with
  // masking. Null therefore has the text "null" yet counts as empty.
  text_ = value.is_string() ? value.get<std::string>() : json_text(value);
}

LogValue::LogValue(const Failure& failure)
    : text_(json_text({{"message", failure.message()}, {"name", failure.name()}})) {}

LogValue::LogValue(const std::exception& failure)
    : text_(json_text({{"message", failure.what()}, {"name", "Error"}})) {}

// With process id "box-rs", initiator "sync", label "Start" and the values "" and "done", the line
// is "box-rs (sync) :: Start : done". Only an empty first value is skipped; a later one still adds
// its separator.
std::string build_log_line(std::string_view label, const std::optional<LogContext>& context,
                           const std::vector<LogValue>& values) {
  std::string line;
  if (context) {
    if (context->processId) line += *context->processId;
    if (!context->intitiator.empty()) line += " (" + context->intitiator + ")";
    line += " :: ";
  }
  line += label;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == 0 && values[i].empty()) continue;
    line += " : ";
    line += values[i].text();
  }
  return line;
}

// "/src/core/platform/log.cpp" is cut after the last "core/" and before the last dot to
// "platform/log", giving "app::platform::log". Without "core/" in the path, only the file name is
// used.
std::string log_target_of(std::string_view file) {
  std::string_view module = file;
  if (auto at = file.rfind("core/"); at != std::string_view::npos) {
    module = file.substr(at + 5);
  } else if (auto slash = file.rfind('/'); slash != std::string_view::npos) {
    module = file.substr(slash + 1);
  }
  if (auto dot = module.rfind('.'); dot != std::string_view::npos) module = module.substr(0, dot);

  std::string target = "app";
  std::string_view previous;
  while (!module.empty()) {
    const auto slash = module.find('/');
    const std::string_view part = module.substr(0, slash);
    if (part != previous) target += "::" + std::string(part);  // core/auth/auth -> app::auth
    previous = part;
    module = slash == std::string_view::npos ? std::string_view() : module.substr(slash + 1);
  }
  return target;
}

Logger::Logger(LogKind kind, std::string label, std::optional<LogContext> context,
               std::source_location where)
    : kind_(kind), label_(std::move(label)), context_(std::move(context)) {
  // write() returns early under the same test, so a logger that does not write needs no target.
  if (writes()) target_ = log_target_of(where.file_name());
}

void Logger::write(const std::vector<LogValue>& values) const {
  if (!writes()) return;
  log::write(kind_ == LogKind::warn ? log::Level::warn : log::Level::info, target_,
             build_log_line(label_, context_, values));
}

}  // namespace tessary::platform
