#pragma once
#include <string>
#include <string_view>

namespace tessary::sync {

// JSON text helpers shared by the writers of the engine's records. Bytes that are not UTF-8
// are written as U+FFFD, so the text is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);
bool isValidUtf8(std::string_view text) noexcept;

}  // namespace tessary::sync
