#include "core/sync/ondemand/storage_switch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/fs/os_error.hpp"
#include "core/platform/fetch_error.hpp"
#include "core/sync/local/recorded_copy.hpp"
#include "core/sync/local/safe_path.hpp"

namespace tessary::sync {

namespace {

namespace stdfs = std::filesystem;

struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Whether `path` is a folder, and then whether it holds nothing; false for a missing path.
bool isFolder(const std::string& path, bool& empty) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    throw fs::OsError(errno, "lstat", path);
  }
  if (!S_ISDIR(info.st_mode)) throw fs::OsError(ENOTDIR, "lstat", path);
  std::error_code error;
  empty = stdfs::is_empty(path, error);
  if (error) throw fs::OsError(error.value(), "is_empty", path);
  return true;
}

void makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw fs::OsError(errno, "mkdir", path);
}

void makeCacheFolder(const BoxFolders& folders, const std::string& externalId) {
  const std::string folder = folders.boxCacheFolder(externalId);
  std::error_code error;
  stdfs::create_directories(folder, error);
  if (error) throw fs::OsError(error.value(), "create_directories", folder);
  // The cache holds the user's files: private to them.
  ::chmod(folders.cacheFolder().c_str(), 0700);
}

std::uint64_t deviceOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw fs::OsError(errno, "stat", path);
  return info.st_dev;
}

}  // namespace

void moveIntoCache(const BoxFolders& folders, const std::string& externalId) {
  const std::string visible = folders.visibleFolder(externalId);
  const std::string backing = folders.backingFolder(externalId);
  makeCacheFolder(folders, externalId);
  bool emptyBacking = true;
  const bool hasBacking = isFolder(backing, emptyBacking);
  bool emptyVisible = true;
  if (!isFolder(visible, emptyVisible)) {
    if (!hasBacking) makeFolder(backing);
    stdfs::create_directories(visible);
    return;
  }
  if (deviceOf(visible) != deviceOf(folders.boxCacheFolder(externalId))) {
    throw BoxStorageError("The box folder and the cache folder are on different disks.",
                          {{"externalId", externalId}, {"boxFolder", visible}, {"cacheFolder", folders.cacheFolder()}});
  }
  if (hasBacking) {
    // Left by a switch that stopped half-way, or by an earlier on-demand time: never merged
    // with the box folder, whose items could meet theirs.
    if (!emptyBacking) {
      throw BoxStorageError("The box's folder in the cache folder holds files already.",
                            {{"externalId", externalId}, {"cacheFolder", backing}});
    }
    if (::rmdir(backing.c_str()) != 0) throw fs::OsError(errno, "rmdir", backing);
  }
  // One rename for the whole box: a kill leaves the box either as it was or with no box folder,
  // which a pass downloads again and never takes for the user's deletions.
  if (::rename(visible.c_str(), backing.c_str()) != 0) {
    const int error = errno;
    if (error == EXDEV) {
      throw BoxStorageError("The box folder and the cache folder are on different disks.",
                            {{"externalId", externalId}, {"boxFolder", visible}, {"cacheFolder", folders.cacheFolder()}});
    }
    throw fs::OsError(error, "rename", visible);
  }
  makeFolder(visible);
}

void moveOutOfCache(const BoxFolders& folders, const std::string& externalId) {
  const std::string visible = folders.visibleFolder(externalId);
  const std::string backing = folders.backingFolder(externalId);
  bool emptyBacking = true;
  bool emptyVisible = true;
  const bool hasVisible = isFolder(visible, emptyVisible);
  if (!isFolder(backing, emptyBacking)) {
    if (!hasVisible) makeFolder(visible);
    return;
  }
  if (hasVisible) {
    // The mount point, unmounted: an ordinary empty folder. Anything in it is not the box's.
    if (!emptyVisible) {
      throw BoxStorageError("The box folder holds files that are not the box's.",
                            {{"externalId", externalId}, {"boxFolder", visible}});
    }
    if (::rmdir(visible.c_str()) != 0) throw fs::OsError(errno, "rmdir", visible);
  }
  if (::rename(backing.c_str(), visible.c_str()) != 0) {
    const int error = errno;
    makeFolder(visible);  // the mount point back, for the mount that follows a failure
    throw fs::OsError(error, "rename", backing);
  }
}

std::vector<FoundPlaceholder> findPlaceholders(const std::string& folder) {
  std::vector<FoundPlaceholder> found;
  std::error_code error;
  if (!stdfs::exists(folder, error)) return found;
  for (stdfs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    if (auto mark = readPlaceholder(it->path().string())) found.push_back({it->path().string(), std::move(*mark)});
  }
  if (error) throw fs::OsError(error.value(), "findPlaceholders", folder);
  return found;
}

void fillWithContent(const FoundPlaceholder& placeholder, const std::string& temporary, const FetchPlaceholder& fetch) {
  struct Drop {
    const std::string& path;
    ~Drop() { ::unlink(path.c_str()); }
  } drop{temporary};
  try {
    fetch(placeholder.mark, temporary);
  } catch (const platform::EmptyContentError&) {
    // Empty on the platform: its content is the empty file.
    const int fd = ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::OsError(errno, "open", temporary);
    ::close(fd);
  }
  const Fd content(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (content.fd < 0) throw fs::OsError(errno, "open", temporary);
  const Fd target(::open(placeholder.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (target.fd < 0) throw fs::OsError(errno, "open", placeholder.path);
  // The same file still, and still a placeholder: an edit since made it the user's.
  if (!readPlaceholder(target.fd)) return;
  fillPlaceholder(target.fd, content.fd);
}

std::int64_t emptyRecordedFiles(const BoxFolders& folders, const std::string& externalId, const ResourceTree& internal,
                                const std::function<bool(std::int64_t inode)>& isOpen) {
  const std::string backing = folders.boxFolder(externalId);
  std::int64_t freed = 0;
  internal.walk([&](const ResourceNode& node) {
    if (node.isDir()) return true;
    // Only what the platform can give back is given up.
    if (!node.url || node.url->empty() || node.size <= 0 || node.size != node.localSize) return false;
    const std::string path = safeEntryPath(backing, node.relativePath, node);
    if (compareItemWithRecord(path, node) != RecordedCopy::asRecorded) return false;
    const Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) throw fs::OsError(errno, "open", path);
    if (readPlaceholder(fd.fd)) return false;
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0) throw fs::OsError(errno, "fstat", path);
    if (isOpen && isOpen(static_cast<std::int64_t>(info.st_ino))) return false;
    emptyIntoPlaceholder(fd.fd, PlaceholderMark::of(node.id, node.size, *node.url));
    freed += static_cast<std::int64_t>(info.st_blocks) * 512;
    return false;
  });
  return freed;
}

}  // namespace tessary::sync
