/*
 * Writes collected notes through the logger, turning each variant value into a log value according
 * to the type it holds, and leaves the list empty afterwards.
 */
#include "core/sync/pass/log_notes.hpp"

#include <string_view>

#include "core/failure.hpp"

namespace tessary::sync {

namespace {

struct ToLogValue {
  platform::LogValue operator()(const std::string& text) const { return platform::LogValue(std::string_view(text)); }
  platform::LogValue operator()(const nlohmann::json& value) const { return platform::LogValue(value); }
  platform::LogValue operator()(const std::exception_ptr& failure) const {
    // Rethrowing a null exception pointer is undefined, so that case is answered before the
    // rethrow, which is the way to reach the exception's own details.
    if (!failure) return platform::LogValue(std::string_view("unknown failure"));
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& caught) {
      return platform::LogValue(caught);
    } catch (...) {
      return platform::LogValue(std::string_view("unknown failure"));
    }
  }
};

}  // namespace

void writeNotes(std::vector<LogNote>& notes, const std::optional<platform::LogContext>& log) {
  for (const LogNote& line : notes) {
    const auto kind = line.kind == LogNote::Kind::warn ? platform::LogKind::warn : platform::LogKind::info;
    const platform::Logger logger(kind, line.label, log, line.where);
    // Spares the conversion of values, rethrown failures included, when the line would not be
    // written; such a note is still cleared at the end.
    if (!logger.writes()) continue;
    std::vector<platform::LogValue> values;
    values.reserve(line.values.size());
    for (const auto& value : line.values) values.push_back(std::visit(ToLogValue{}, value));
    logger.write(values);
  }
  notes.clear();
}

}  // namespace tessary::sync
