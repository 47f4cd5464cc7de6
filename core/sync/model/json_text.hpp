#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::sync {

// JSON text helpers shared by the writers of the engine's records. Bytes that are not UTF-8
// are written as U+FFFD, so the text is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);
bool isValidUtf8(std::string_view text) noexcept;

// Takes the text made so far out of `text` (to a file) and empties it. Writers of large records
// call it between items once the text has grown past kTextChunk, so a large file is never
// held whole in memory.
using TextDrain = std::function<void(std::string& text)>;
inline constexpr std::size_t kTextChunk = std::size_t{1} << 20;

}  // namespace tessary::sync
