#include "core/sync/local/safe_path.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/fs/os_error.hpp"
#include "core/sync/local/file_system_failure.hpp"

namespace tessary::sync {

namespace {

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return {};
  return resolved.get();
}

enum class Beneath { yes, missing, unknown };

// Whether `folder` (a path below `boxFolder`, as safeEntryPath builds it) resolves inside the box
// folder, asked of the kernel in one lookup (openat2 with RESOLVE_BENEATH) instead of realpath's
// readlink per component of both paths, which cost a tenth of a download's time. Anything the
// kernel refuses without an answer (an absolute link, which may still point inside the box; an
// older kernel) is `unknown`: the caller resolves both paths itself.
Beneath resolvesBeneath(const std::string& boxFolder, const std::string& folder) {
  std::string_view root = boxFolder;
  while (!root.empty() && root.back() == kSeparator) root.remove_suffix(1);
  if (root.empty() || !folder.starts_with(root)) return Beneath::unknown;
  std::string rest = folder.substr(root.size());
  if (!rest.empty() && rest.front() != kSeparator) return Beneath::unknown;
  while (!rest.empty() && rest.front() == kSeparator) rest.erase(0, 1);
  if (rest.empty()) rest = ".";

  const int rootFd = ::open(boxFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return errno == ENOENT || errno == ENOTDIR ? Beneath::missing : Beneath::unknown;
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, rootFd, rest.c_str(), &how, sizeof how);
  const int error = errno;
  ::close(rootFd);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return Beneath::yes;
  }
  return error == ENOENT || error == ENOTDIR ? Beneath::missing : Beneath::unknown;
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
  switch (resolvesBeneath(boxFolder, folder)) {
    case Beneath::yes:
    case Beneath::missing:  // the write that follows reports it
      return;
    case Beneath::unknown:
      break;
  }
  const std::string root = realPath(boxFolder);
  const std::string resolved = realPath(folder);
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
