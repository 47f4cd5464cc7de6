#pragma once
#include <string>
#include <string_view>

#include "core/sync/model/platform_names.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// boxFolder + relativePath, once the node's name and extension and every component of its
// relative path pass isSafeName. Otherwise a FileSystemError (callee "illegalCharacter") for
// that item, before anything is touched.
std::string safeEntryPath(const std::string& boxFolder, const ResourceNode& node);
std::string safeEntryPath(const std::string& boxFolder, std::string_view relativePath,
                          const ResourceNode& resource);

// Fails (FileSystemError, callee "unknown") unless the folder that will hold `path` resolves,
// links followed, inside `boxFolder`. A link inside the box never leads a write outside it.
void requireInsideBox(const std::string& boxFolder, const std::string& path, const ResourceNode& resource);

}  // namespace tessary::sync
