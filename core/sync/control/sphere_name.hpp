#pragma once
#include <optional>
#include <string>

#include "core/platform/call_context.hpp"

namespace tessary::sync {

// Why a sphere's name cannot name its box folder ("<name> (<external id>)" after the usual
// replacements): a NUL, a folder name that is "." or "..", holds a separator or is longer than
// a folder name may be. Nothing when it can.
std::optional<std::string> boxNameProblem(const std::string& externalId, const std::string& name);

// The sphere's name as the platform lists it in the user's boxes; nothing when the sphere is
// not among them. Failures of the platform reach the caller.
std::optional<std::string> readSphereName(const std::string& externalId, const platform::CallContext& context);

}  // namespace tessary::sync
