#include "core/sync/local/safe_path.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

#include "core/fs/os_error.hpp"
#include "core/sync/local/file_system_failure.hpp"

namespace tessary::sync {

namespace {

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return {};
  return resolved.get();
}

[[noreturn]] void illegal(const ResourceNode& resource, std::string_view what) {
  throw fileSystemError(FileSystemErrorKind::illegalCharacter,
                        "Illegal character on file: " + std::string(what), resource, "illegalCharacter");
}

}  // namespace

std::string safeEntryPath(const std::string& boxFolder, std::string_view relativePath,
                          const ResourceNode& resource) {
  if (relativePath.size() < 2 || relativePath.front() != kSeparator) illegal(resource, relativePath);
  std::string_view rest = relativePath.substr(1);
  while (true) {
    const auto end = rest.find(kSeparator);
    if (!isSafeName(rest.substr(0, end))) illegal(resource, relativePath);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string path = boxFolder;
  while (!path.empty() && path.back() == kSeparator) path.pop_back();
  path += relativePath;
  return path;
}

std::string safeEntryPath(const std::string& boxFolder, const ResourceNode& node) {
  // The name and extension are checked on their own: "a/b" would otherwise read as two
  // harmless path components.
  if (node.name.find(kSeparator) != std::string::npos || node.name.find('\0') != std::string::npos ||
      node.ext.find(kSeparator) != std::string::npos || node.ext.find('\0') != std::string::npos ||
      !isSafeName(node.fileName()))
    illegal(node, node.fileName());
  return safeEntryPath(boxFolder, node.relativePath, node);
}

void requireInsideBox(const std::string& boxFolder, const std::string& path, const ResourceNode& resource) {
  const auto cut = path.rfind(kSeparator);
  const std::string folder = cut == std::string::npos ? std::string(".") : path.substr(0, cut);
  const std::string root = real_path(boxFolder);
  const std::string resolved = real_path(folder);
  if (root.empty() || resolved.empty()) {
    // The folder itself is missing: the write that follows reports it.
    return;
  }
  if (resolved == root || (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
                           resolved[root.size()] == kSeparator))
    return;
  throw fileSystemError(FileSystemErrorKind::unknown, "Path outside the box folder: " + path, resource, "unknown");
}

}  // namespace tessary::sync
