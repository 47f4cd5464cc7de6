#pragma once
// One line per event on stderr; never given tokens, passwords or codes.
#include <string>

namespace tessary::sim {

void log_line(const std::string& line);

}  // namespace tessary::sim
