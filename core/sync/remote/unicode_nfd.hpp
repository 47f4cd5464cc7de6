#pragma once
#include <string>
#include <string_view>

namespace tessary::sync {

// Unicode normalisation form D of a platform name: the platform may send "é" precomposed while
// the file system hands back what was written, so every received name is brought to one form
// before it is compared or written. Text that is not valid UTF-8 is returned unchanged.
std::string toNfd(std::string_view text);

}  // namespace tessary::sync
