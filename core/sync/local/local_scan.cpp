/*
 * Walks a box folder depth first and hands its usable items to a callback, with metadata read
 * through statx. Scanner opens the top folder, walk lists one folder, and descend opens each
 * sub-folder relative to its parent's descriptor before calling walk again, so a folder is
 * reported before its contents. The whole scan fills one shared entry over and over, so a receiver
 * must copy what it wants to keep, as buildEntries does. The identities of the folders above the
 * current one are kept to stop loops.
 */
#include "core/sync/local/local_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "core/fs/os_error.hpp"
#include "core/platform/log.hpp"
#include "core/sync/local/ignored_paths.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/model/json_text.hpp"

namespace tessary::sync {

namespace {

class Scanner {
 public:
  explicit Scanner(const std::function<void(const LocalEntry&)>& each) : each_(each) {}

  void scan(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw fs::OsError(errno, "readDir", folder);
    // An empty name makes statLocal describe the descriptor itself, so the recorded identity is
    // that of the folder actually opened.
    const LocalStat root = statLocal(fd, "");
    ancestors_.insert({root.device, root.id});
    walk(fd, folder, std::nullopt);
  }

 private:
  // Lists one folder (takes ownership of fd) and recurses into its sub-folders.
  void walk(int fd, const std::string& folder, std::optional<std::int64_t> parent) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      // Saved first because close may overwrite errno. A failed fdopendir leaves the descriptor
      // with us, so it has to be closed here.
      const int error = errno;
      ::close(fd);
      throw fs::OsError(error, "readDir", folder);
    }
    // Once fdopendir has succeeded the stream owns the descriptor. closedir releases both on every
    // way out, exceptions included.
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};

    std::string path = folder;
    path += kSeparator;
    const std::size_t base = path.size();
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is cleared before each call because the work on the previous item may have set it.
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (!item) {
        if (errno != 0) throw fs::OsError(errno, "readDir", folder);
        break;
      }
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      // Cuts the buffer back to the folder and its separator before the next name: in "/box/a"
      // base is 7, so "/box/a/x.txt" shrinks to "/box/a/" and then becomes "/box/a/y.txt".
      path.resize(base);
      path += name;
      if (isIgnoredPath(path)) {
        // Work on a box runs one piece at a time, so a download's temporary file met here is
        // the leftover of a run that was interrupted (a crash, a kill): nothing will rename it.
        if (isDownloadTemporaryName(name)) ::unlinkat(::dirfd(dir), name, 0);
        continue;
      }

      LocalStat info;
      try {
        info = statLocal(::dirfd(dir), name);
      } catch (const fs::OsError& error) {
        // Gone since the listing (an editor's short-lived file): it is simply not there.
        if (error.error_number() == ENOENT) continue;
        throw;
      }
      if (info.isLink) {
        // Never followed nor sent: what a link points to lies outside the box.
        platform::log::write(platform::log::Level::warn, "app::sync::local::local_scan",
                             "Skipping the symbolic link " + path + " (links are not synchronised)");
        continue;
      }
      // Sockets, pipes and devices hold no content to synchronise.
      if (!info.isFile && !info.isDir) continue;
      const std::string_view file_name(name);
      if (!isValidUtf8(file_name)) {
        platform::log::write(platform::log::Level::warn, "app::sync::local::local_scan",
                             "Skipping a name that is not UTF-8 in " + folder);
        continue;
      }
      // Without an identity a file is dropped. A folder is not reported either but is still
      // walked, and its children are then given no parentId, like items at the top.
      if (info.id == 0) {
        if (!info.isDir) continue;
      } else {
        // One entry reused for every item: its texts keep their room from item to item.
        LocalEntry& entry = entry_;
        entry.path = path;
        if (info.isFile) {
          splitFileName(file_name, entry.name, entry.ext);
        } else {
          entry.name = file_name;
          // The entry still holds the previous item's values, so a folder listed after "a.txt"
          // would otherwise carry "txt".
          entry.ext.reset();
        }
        entry.parentId = parent;
        entry.id = info.id;
        entry.size = info.size;
        entry.isFile = info.isFile;
        entry.isDir = info.isDir;
        // Integer division drops the milliseconds: 5999 ms becomes 5 s.
        entry.createdAt = info.createdAtMs / 1000;
        entry.updatedAt = info.modifiedAtMs / 1000;
        entry.modifiedAtNs = info.modifiedAtNs;
        entry.createdAtNs = info.createdAtNs;
        each_(entry);
      }
      if (info.isDir) descend(::dirfd(dir), name, path, info);
    }
  }

  void descend(int parent_fd, const char* name, const std::string& path, const LocalStat& info) {
    // A link back to a folder above would make the walk endless.
    const std::pair<std::uint64_t, std::int64_t> key{info.device, info.id};
    if (ancestors_.contains(key)) return;
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw fs::OsError(errno, "readDir", path);
    ancestors_.insert(key);
    const std::string folder = path;  // `path` is the caller's buffer, reused for siblings
    walk(fd, folder, info.id == 0 ? std::nullopt : std::optional<std::int64_t>(info.id));
    // Only the chain from the top folder to the current one stays in the set; finished siblings
    // are taken out. If walk throws, the key stays behind, but the scan ends there and its Scanner
    // is discarded.
    ancestors_.erase(key);
  }

  // Held by reference, so the callback must outlive the Scanner; scanEntries uses both within a
  // single call.
  const std::function<void(const LocalEntry&)>& each_;
  LocalEntry entry_;
  std::set<std::pair<std::uint64_t, std::int64_t>> ancestors_;
};

}  // namespace

LocalStat statLocal(int dirfd, const char* name) {
  struct statx info {};
  // With AT_EMPTY_PATH, an empty name and AT_FDCWD would describe the working directory, so an
  // empty path is reported as not found instead.
  if (name[0] == '\0' && dirfd == AT_FDCWD) throw fs::OsError(ENOENT, "metadata", name);
  // An empty name asks about the descriptor itself. AT_SYMLINK_NOFOLLOW returns a link's own
  // metadata, without which isLink could not be set.
  const int flags = (name[0] == '\0' ? AT_EMPTY_PATH : 0) | AT_SYMLINK_NOFOLLOW;
  if (::statx(dirfd, name, flags | AT_STATX_SYNC_AS_STAT,
              STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0)
    throw fs::OsError(errno, "metadata", name);
  LocalStat result;
  result.id = static_cast<std::int64_t>(info.stx_ino);
  result.size = static_cast<std::int64_t>(info.stx_size);
  result.isFile = S_ISREG(info.stx_mode);
  result.isDir = S_ISDIR(info.stx_mode);
  result.isLink = S_ISLNK(info.stx_mode);
  // The mask tells whether the file system supplied a birth time. If it did not, or the time lies
  // before 1970, both fields stay 0, which readers take as unknown.
  if (info.stx_mask & STATX_BTIME && info.stx_btime.tv_sec >= 0)
  {
    // For example, 5 s and 250000000 ns give 5250 ms and 5250000000 ns.
    result.createdAtMs = info.stx_btime.tv_sec * 1000 + info.stx_btime.tv_nsec / 1000000;
    result.createdAtNs = info.stx_btime.tv_sec * 1000000000LL + info.stx_btime.tv_nsec;
  }
  if (info.stx_mtime.tv_sec >= 0) {
    result.modifiedAtMs = info.stx_mtime.tv_sec * 1000 + info.stx_mtime.tv_nsec / 1000000;
    result.modifiedAtNs = info.stx_mtime.tv_sec * 1000000000LL + info.stx_mtime.tv_nsec;
  }
  // The major number fills the upper 32 bits and the minor the lower, so different pairs cannot
  // collide: 8 and 1 give 0x800000001.
  result.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  return result;
}

LocalStat statLocal(const std::string& path) {
  try {
    return statLocal(AT_FDCWD, path.c_str());
  } catch (const fs::OsError& error) {
    throw fs::OsError(error.error_number(), "metadata", path);
  }
}

void splitFileName(std::string_view fileName, std::string& name, std::optional<std::string>& ext) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) {
    name = fileName;
    ext.reset();
    return;
  }
  // Only the last dot splits: "archive.tar.gz" gives the name "archive.tar" and the extension
  // "gz".
  name = fileName.substr(0, dot);
  ext = std::string(fileName.substr(dot + 1));
}

void scanEntries(const std::string& boxFolder, const std::function<void(const LocalEntry&)>& each) {
  Scanner(each).scan(boxFolder);
}

std::vector<LocalEntry> buildEntries(const std::string& boxFolder) {
  std::vector<LocalEntry> entries;
  scanEntries(boxFolder, [&entries](const LocalEntry& entry) { entries.push_back(entry); });
  return entries;
}

}  // namespace tessary::sync
