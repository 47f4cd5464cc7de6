#pragma once
#include <exception>
#include <nlohmann/json.hpp>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

namespace tessary::sync {

// A log line that a pure step (reconciliation) hands back instead of writing it: the caller
// writes it with its own context, so the step does no I/O and is tested on plain data. `where`
// keeps the step's own file as the line's origin.
struct LogNote {
  enum class Kind { info, warn };
  // A text (written as it is), a JSON value, or a failure (written as its message and name).
  using Value = std::variant<std::string, nlohmann::json, std::exception_ptr>;

  Kind kind = Kind::info;
  std::string label;
  std::vector<Value> values;
  std::source_location where = std::source_location::current();
};

// Adds a line to `notes`, taking the caller's place in the source as its origin.
inline void note(std::vector<LogNote>& notes, LogNote::Kind kind, std::string label, std::vector<LogNote::Value> values,
                 std::source_location where = std::source_location::current()) {
  notes.push_back(LogNote{kind, std::move(label), std::move(values), where});
}

}  // namespace tessary::sync
