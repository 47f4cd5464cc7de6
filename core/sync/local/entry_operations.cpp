#include "core/sync/local/entry_operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/fs/os_error.hpp"
#include "core/platform/fetch_error.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/model/unicode_nfd.hpp"
#include "core/sync/local/file_system_failure.hpp"
#include "core/sync/local/ignored_paths.hpp"
#include "core/sync/local/local_entry.hpp"
#include "core/sync/local/recorded_copy.hpp"
#include "core/sync/local/safe_path.hpp"
#include "core/sync/ondemand/placeholder.hpp"

namespace tessary::sync {

namespace {

std::string boxOf(const ResourceNode& node) { return std::string(node.sphereExternalId()); }

std::string parentFolder(const std::string& path) {
  const auto cut = path.rfind(kSeparator);
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// rename(2) that never replaces an existing item. Returns 0 or an error number.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: check, then rename (the gap is accepted there).
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

[[noreturn]] void raiseCreateFailure(int error, const ResourceNode& node) {
  const std::string text = fs::os_error_text(error);
  if (auto failure = classifyCreateFailure(text, node)) throw *failure;
  fail(text);
}

[[noreturn]] void raiseChangeFailure(int error, const ResourceNode& node, const std::string& callee) {
  const std::string text = fs::os_error_text(error);
  if (auto failure = classifyChangeFailure(text, node, callee)) throw *failure;
  fail(text);
}

ResourceNode withCopyOnDisk(const BoxFolders& folders, ResourceNode node, const std::string& path) {
  LocalStat info;
  try {
    info = statLocal(path);
  } catch (const fs::OsError& error) {
    if (error.error_number() != ENOENT) throw;  // gone already: no identity, said below
  }
  if (info.id == 0) {
    // The path as the user finds it from their Documents folder.
    const std::string& documents = folders.documentsFolder();
    fail("Failed to retrieve entry " + (path.starts_with(documents) ? path.substr(documents.size()) : path));
  }
  node.localId = info.id;
  node.localSize = info.size;
  node.localModifiedAtNs = info.modifiedAtNs;
  node.localCreatedAtNs = info.createdAtNs;
  return node;
}

// Whether the old node carries a record of its local copy to hold the disk to.
bool hasRecordedCopy(const ResourceNode& node) { return node.localId != 0 || node.localModifiedAtNs != 0; }

// A rename or a move is done only on the copy the record describes: a user's edit since then
// stays where it is for the next pass, which sees both changes.
void requireAsRecorded(const std::string& path, const ResourceNode& oldNode, const std::string& callee) {
  if (!hasRecordedCopy(oldNode)) return;
  if (compareItemWithRecord(path, oldNode) != RecordedCopy::asRecorded) throw localCopyChanged(oldNode, callee);
}

// The item at its new place keeps the size and time the record had: the disk's would make an
// edit not yet sent look agreed. Its identity is the disk's.
ResourceNode withRecordedCopy(const BoxFolders& folders, ResourceNode node, const std::string& path,
                                const ResourceNode& oldNode) {
  node = withCopyOnDisk(folders, std::move(node), path);
  if (hasRecordedCopy(oldNode)) {
    node.localSize = oldNode.localSize;
    node.localModifiedAtNs = oldNode.localModifiedAtNs;
  }
  return node;
}

// An on-demand box's file: a placeholder of the platform's file, its bytes fetched when it is
// opened.
void makePlaceholderOf(const std::string& temporary, const ResourceNode& node) {
  const std::int64_t modifiedAtNs = node.updated_at > 0 ? node.updated_at * 1'000'000'000LL : 0;
  try {
    makePlaceholder(temporary, PlaceholderMark::of(node.id, node.size, *node.url), modifiedAtNs);
  } catch (const fs::OsError& error) {
    ::unlink(temporary.c_str());
    raiseCreateFailure(error.error_number(), node);
  }
}

// The downloaded (or empty) content under a temporary name in `folder`, or the placeholder of
// it in an on-demand box; removed on failure.
std::string writeTemporary(const BoxFolders& folders, const std::string& folder, const ResourceNode& node,
                           const DownloadContent& download) {
  const std::string temporary = folder + kSeparator + downloadTemporaryName();
  const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) raiseCreateFailure(errno, node);
  ::close(fd);
  if (!node.url || node.url->empty()) return temporary;
  if (folders.storageOf(boxOf(node)) == BoxStorage::onDemand) {
    // An empty file is its own content, by the platform's size as every placeholder's is.
    if (node.size > 0) makePlaceholderOf(temporary, node);
    return temporary;
  }
  if (!download) {
    ::unlink(temporary.c_str());
    fail("Failed to retrieve ressource " + std::to_string(node.id) + " content");
  }
  try {
    download(*node.url, temporary);
  } catch (const platform::EmptyContentError&) {
    // An empty file on the platform: the content is the empty file (the download may have
    // removed it, so make it again).
    const int again = ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    if (again < 0) raiseCreateFailure(errno, node);
    ::close(again);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

// An on-demand box's file becomes the new version's placeholder in place, not through a new file
// renamed over it: the mark goes on first, so a kill at any step leaves a placeholder under the
// inode the internal tree records (its size and time are then not the user's change, see
// placeholder_checks), never a file the tree does not know where one it knows went missing.
void replaceWithPlaceholder(const std::string& path, const ResourceNode& oldNode, const ResourceNode& newNode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) throw localCopyChanged(oldNode, "replaceEntryContent");
    raiseChangeFailure(errno, oldNode, "replaceEntryContent");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  try {
    struct stat current {};
    if (::fstat(fd, &current) != 0) raiseChangeFailure(errno, oldNode, "replaceEntryContent");
    if (!S_ISREG(current.st_mode)) throw localCopyChanged(oldNode, "replaceEntryContent");
    // A placeholder holds nothing of the user's; a file with content is theirs unless it is
    // still the copy the record describes.
    if (!readPlaceholder(fd)) {
      const std::int64_t modifiedAtNs = static_cast<std::int64_t>(current.st_mtim.tv_sec) * 1000000000LL + current.st_mtim.tv_nsec;
      if (current.st_size != oldNode.localSize || (oldNode.localModifiedAtNs != 0 && modifiedAtNs != oldNode.localModifiedAtNs))
        throw localCopyChanged(oldNode, "replaceEntryContent");
    }
    emptyIntoPlaceholder(fd, PlaceholderMark::of(newNode.id, newNode.size, *newNode.url));
    if (::ftruncate(fd, newNode.size) != 0) raiseChangeFailure(errno, oldNode, "replaceEntryContent");
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (newNode.updated_at > 0) times[1] = {static_cast<time_t>(newNode.updated_at), 0};
    if (::futimens(fd, times) != 0) raiseChangeFailure(errno, oldNode, "replaceEntryContent");
  } catch (const fs::OsError& error) {
    raiseChangeFailure(error.error_number(), oldNode, "replaceEntryContent");
  }
}

// A name that differs from one already in the folder only in Unicode normalisation would look
// the same to the user and stand for the same platform item: refused as if it existed.
// Only a name with non-ASCII bytes can have such a twin, so most creations read no folder.
void requireNoTwinName(const std::string& path, const ResourceNode& node) {
  const auto cut = path.rfind(kSeparator);
  const std::string name = path.substr(cut + 1);
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return;
  DIR* dir = ::opendir(path.substr(0, cut).c_str());
  if (!dir) return;  // the creation that follows reports it
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  while (const dirent* item = ::readdir(dir)) {
    if (name != item->d_name && sameName(name, item->d_name)) raiseCreateFailure(EEXIST, node);
  }
}

}  // namespace

ResourceNode createEntry(const BoxFolders& folders, const ResourceNode& node, const DownloadContent& download) {
  const std::string box_folder = folders.boxFolder(boxOf(node));
  const std::string path = safeEntryPath(box_folder, node);
  requireInsideBox(box_folder, path, node);

  requireNoTwinName(path, node);
  if (node.isDir()) {
    if (::mkdir(path.c_str(), 0777) != 0) raiseCreateFailure(errno, node);
    return withCopyOnDisk(folders, node, path);
  }

  const std::string temporary = writeTemporary(folders, parentFolder(path), node, download);
  if (const int error = renameNoReplace(temporary, path)) {
    ::unlink(temporary.c_str());
    raiseCreateFailure(error, node);
  }
  return withCopyOnDisk(folders, node, path);
}

ResourceNode removeEntry(const BoxFolders& folders, const ResourceNode& node) {
  const std::string box_folder = folders.boxFolder(boxOf(node));
  const std::string path = safeEntryPath(box_folder, node.relativePath, node);
  requireInsideBox(box_folder, path, node);

  switch (node.type) {
    case BoxResourceType::BOX_DIR: {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) raiseChangeFailure(errno, node, "removeEntry");
      std::error_code error;
      std::filesystem::remove_all(path, error);
      if (error) raiseChangeFailure(error.value(), node, "removeEntry");
      break;
    }
    case BoxResourceType::BOX_FILE:
    case BoxResourceType::BOX_DRAFT:
      if (::unlink(path.c_str()) != 0) raiseChangeFailure(errno, node, "removeEntry");
      break;
    default:
      fail("Resource type " + std::to_string(static_cast<int>(node.type)) + " not handled");
  }
  return node;
}

ResourceNode renameEntry(const BoxFolders& folders, const ResourceNode& oldNode, const ResourceNode& newNode) {
  if (oldNode.id != newNode.id) fail("IDs should be the same");
  const std::string box_folder = folders.boxFolder(boxOf(oldNode));
  const std::string oldPath = safeEntryPath(box_folder, oldNode.relativePath, oldNode);
  // The new name is the last component of the new path, checked like any platform name.
  const auto cut = newNode.relativePath.rfind(kSeparator);
  const std::string new_name = cut == std::string::npos ? newNode.relativePath : newNode.relativePath.substr(cut + 1);
  const std::string new_relative = oldNode.relativePath.substr(0, oldNode.relativePath.rfind(kSeparator) + 1) + new_name;
  safeEntryPath(box_folder, newNode);  // the new node's own name and extension
  const std::string new_path = safeEntryPath(box_folder, new_relative, newNode);
  requireInsideBox(box_folder, oldPath, oldNode);

  requireAsRecorded(oldPath, oldNode, "renameEntry");
  if (new_path != oldPath) {
    if (!sameName(new_path, oldPath)) requireNoTwinName(new_path, newNode);
    if (const int error = renameNoReplace(oldPath, new_path)) raiseChangeFailure(error, oldNode, "renameEntry");
  }
  ResourceNode renamed = newNode;
  renamed.relativePath = new_relative;
  return withRecordedCopy(folders, std::move(renamed), new_path, oldNode);
}

}  // namespace tessary::sync

namespace tessary::sync {

ResourceNode moveEntry(const BoxFolders& folders, const ResourceNode& oldNode, const ResourceNode& newNode) {
  if (oldNode.id != newNode.id) fail("IDs should be the same");
  const std::string box_folder = folders.boxFolder(boxOf(oldNode));
  const std::string oldPath = safeEntryPath(box_folder, oldNode.relativePath, oldNode);
  safeEntryPath(box_folder, newNode);  // the new node's own name and extension
  const std::string new_path = safeEntryPath(box_folder, newNode.relativePath, newNode);
  requireInsideBox(box_folder, oldPath, oldNode);
  requireInsideBox(box_folder, new_path, newNode);

  requireAsRecorded(oldPath, oldNode, "moveEntry");
  if (new_path != oldPath) {
    requireNoTwinName(new_path, newNode);
    if (const int error = renameNoReplace(oldPath, new_path)) raiseChangeFailure(error, oldNode, "moveEntry");
  }
  return withRecordedCopy(folders, newNode, new_path, oldNode);
}

ResourceNode replaceEntryContent(const BoxFolders& folders, const ResourceNode& oldNode, const ResourceNode& newNode,
                                 const DownloadContent& download) {
  if (oldNode.id != newNode.id) fail("IDs should be the same");
  if (oldNode.isDir() || newNode.isDir()) fail("Only a file has content to replace");
  // Without a url there is nothing to fetch; an empty file must not stand in for real content.
  if ((!newNode.url || newNode.url->empty()) && newNode.size > 0)
    fail("Failed to retrieve ressource " + std::to_string(newNode.id) + " content");
  const std::string box_folder = folders.boxFolder(boxOf(oldNode));
  const std::string path = safeEntryPath(box_folder, oldNode.relativePath, oldNode);
  requireInsideBox(box_folder, path, oldNode);

  if (newNode.size > 0 && folders.storageOf(boxOf(oldNode)) == BoxStorage::onDemand) {
    ResourceNode replaced = newNode;
    replaced.relativePath = oldNode.relativePath;
    replaceWithPlaceholder(path, oldNode, replaced);
    return withCopyOnDisk(folders, std::move(replaced), path);
  }

  const std::string temporary = writeTemporary(folders, parentFolder(path), newNode, download);
  // The user may have edited the file while the content came in: their edit wins, and the
  // next pass sees it as a local change.
  struct stat current {};
  const bool present = ::lstat(path.c_str(), &current) == 0;
  const std::int64_t modifiedAtNs =
      present ? static_cast<std::int64_t>(current.st_mtim.tv_sec) * 1000000000LL + current.st_mtim.tv_nsec : 0;
  const bool unchanged = present && S_ISREG(current.st_mode) && current.st_size == oldNode.localSize &&
                         (oldNode.localModifiedAtNs == 0 || modifiedAtNs == oldNode.localModifiedAtNs);
  if (!unchanged) {
    ::unlink(temporary.c_str());
    throw localCopyChanged(oldNode, "replaceEntryContent");
  }
  ::chmod(temporary.c_str(), current.st_mode & 07777);  // the user's permissions stay with the file
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    raiseChangeFailure(error, oldNode, "replaceEntryContent");
  }
  ResourceNode replaced = newNode;
  replaced.relativePath = oldNode.relativePath;
  return withCopyOnDisk(folders, std::move(replaced), path);
}

}  // namespace tessary::sync
