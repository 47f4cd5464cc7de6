#pragma once
#include <string>
#include <string_view>

namespace tessary::push {

// The bytes as UTF-8 text, each invalid sequence (its longest invalid prefix, as decoders
// commonly do) replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);

// The text of one "mqtt://event": the topic, ": ", then the body as lossy UTF-8.
std::string pushEventText(std::string_view topic, std::string_view body);

}  // namespace tessary::push
