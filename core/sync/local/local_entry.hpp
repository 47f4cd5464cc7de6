#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tessary::sync {

// One usable item of a box folder, as the local tree reads it.
struct LocalEntry {
  std::string path;                // absolute
  std::string name;                // a file's name without its last dot and extension
  std::optional<std::string> ext;  // a file's extension without the dot; none for folders
  std::optional<std::int64_t> parentId;  // local identity of the folder; none at the top
  std::int64_t id = 0;                   // local identity (inode)
  std::int64_t size = 0;
  bool isFile = false;
  bool isDir = false;
  std::int64_t createdAt = 0;  // seconds since the epoch; 0 when the file system keeps none
  std::int64_t updatedAt = 0;
  std::int64_t modifiedAtNs = 0;  // full-precision modification time
  std::int64_t createdAtNs = 0;   // full-precision birth time; 0 when the file system keeps none

  friend bool operator==(const LocalEntry&, const LocalEntry&) = default;
};

// What the engine reads of one local item. Symbolic links are never followed: a link in a box
// folder could otherwise publish whatever it points to (a folder of keys, a file elsewhere).
struct LocalStat {
  std::int64_t id = 0;  // inode; 0 = no identity
  std::int64_t size = 0;
  bool isFile = false;
  bool isDir = false;
  bool isLink = false;
  std::int64_t createdAtMs = 0;  // 0 when unknown
  std::int64_t createdAtNs = 0;
  std::int64_t modifiedAtMs = 0;
  std::int64_t modifiedAtNs = 0;
  std::uint64_t device = 0;
};

// statx of `name` relative to the open folder `dirfd` (AT_FDCWD for a path). Throws
// fs::OsError ("<text> (os error N)") on failure.
LocalStat statLocal(int dirfd, const char* name);
LocalStat statLocal(const std::string& path);

// Name and extension of a file name: the text after the last dot is the extension, unless the
// dot is the first or the last character ("README", ".bashrc", "notes." have none).
void splitFileName(std::string_view fileName, std::string& name, std::optional<std::string>& ext);

}  // namespace tessary::sync
