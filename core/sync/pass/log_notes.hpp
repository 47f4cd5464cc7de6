#pragma once
#include <optional>
#include <vector>

#include "core/platform/logger.hpp"
#include "core/sync/model/log_note.hpp"

namespace tessary::sync {

// Writes the lines a pure step handed back, in order, under the context of the work that ran it,
// and empties the list, so a result handed on is never written twice.
void writeNotes(std::vector<LogNote>& notes, const std::optional<platform::LogContext>& log);

}  // namespace tessary::sync
