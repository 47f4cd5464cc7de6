#pragma once
#include <string>

#include "core/platform/call_context.hpp"

namespace tessary::sync {

// The context of one box's work: its own process id, so its log lines read together.
platform::CallContext forBox(platform::CallContext context, const std::string& externalId);

}  // namespace tessary::sync
