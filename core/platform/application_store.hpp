#pragma once
#include <string>

#include "core/platform/key_value_file.hpp"

namespace tessary::platform {

// The one KeyValueFile object of a store of the application folder (".ui", ".info"): the
// page's store commands and the program's own keys (the pause) share it, so their changes
// never interleave. Lives as long as the process.
KeyValueFile& application_store(const std::string& name);

}  // namespace tessary::platform
