#pragma once
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {
class Failure;
}

namespace tessary::platform {

// trace, debug and error build nothing and write nothing; info and warn reach the native log.
enum class LogKind { trace, debug, info, warn, error };

// The `log` member of a CallContext: ties together the lines of one piece of work.
struct LogContext {
  std::optional<std::string> processId;
  std::string intitiator;
};

// A box's external id (or U+229B when the work concerns no one box), "-", and the time in
// milliseconds since the Unix epoch in base 36.
std::string make_process_id(std::optional<std::string_view> externalId = std::nullopt,
                            std::chrono::system_clock::time_point now =
                                std::chrono::system_clock::now());

// One value of a log line: a text (written as it is), a failure (its {message, name} as
// JSON) or any other JSON value (as JSON text). Members that hold secrets (tokens, passwords,
// the application header) are written as "[redacted]", so no secret reaches a line.
class LogValue {
 public:
  LogValue(const char* text) : LogValue(std::string_view(text)) {}
  LogValue(std::string_view text);
  LogValue(const std::string& text) : LogValue(std::string_view(text)) {}
  LogValue(const nlohmann::json& value);
  LogValue(const Failure& failure);
  LogValue(const std::exception& failure);
  template <typename Number>
    requires std::is_arithmetic_v<Number>
  LogValue(Number number) : LogValue(nlohmann::json(number)) {}

  // JavaScript's falsy values: "", 0, false, null. Such a first value writes nothing.
  bool empty() const { return empty_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool empty_ = false;
};

// The line a logger writes: head (process id, " (initiator)", " :: ", label, or the label
// alone without a context), then " : " and each value.
std::string build_log_line(std::string_view label, const std::optional<LogContext>& context,
                           const std::vector<LogValue>& values);

// The native log target of code in `file_name` (a source location's file): "app::" + its folder below core/ and its file
// name ("app::sync::control"; "app::auth" for core/auth/auth.cpp).
std::string log_target_of(std::string_view file_name);

// The labelled logger: created for one kind, label and context; each call writes at most one
// line. Cheap to create; lines of the kinds that write nothing are not even built.
class Logger {
 public:
  Logger(LogKind kind, std::string label, std::optional<LogContext> context = std::nullopt,
         std::source_location where = std::source_location::current());

  template <typename... Values>
  void operator()(const Values&... values) const {
    if (!writes()) return;
    write(std::vector<LogValue>{LogValue(values)...});
  }

  bool writes() const { return kind_ == LogKind::info || kind_ == LogKind::warn; }
  void write(const std::vector<LogValue>& values) const;

 private:
  LogKind kind_;
  std::string label_;
  std::optional<LogContext> context_;
  std::string target_;
};

}  // namespace tessary::platform
