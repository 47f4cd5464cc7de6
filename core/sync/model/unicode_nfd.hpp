#pragma once
#include <string>
#include <string_view>

namespace tessary::sync {

// Unicode normalisation form D of a platform name: the platform may send "é" precomposed while
// the file system hands back what was written, so every received name is brought to one form
// before it is compared or written. Text that is not valid UTF-8 is returned unchanged.
std::string toNfd(std::string_view text);

// Whether two names (or paths) are the same name: equal once both are in form D. Local names
// keep the form the disk has (a keyboard on this system writes "é" precomposed), platform
// names arrive in form D; byte-for-byte comparison would see a rename that never happened.
bool sameName(std::string_view a, std::string_view b);

}  // namespace tessary::sync
