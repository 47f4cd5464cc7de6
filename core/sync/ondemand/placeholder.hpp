#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tessary::sync {

// A file of an on-demand box whose content is not on this device. It is an ordinary file of the
// box's backing folder, so the engine scans, renames, moves and removes it as any other: sparse
// (the platform's size, no blocks), with the platform's modification time, and marked by an
// extended attribute that says where its content is. The mount serves its bytes from the content
// cache, fetched when it is opened; its inode never changes when its bytes arrive or go, so the
// engine's record of the item stays valid through both.
//
// The mark is kept short: a value that does not fit in the inode beside the other attributes
// takes a block of its own on ext4 (4 KiB per placeholder, and `du` would count it). So it holds
// no url; the content is fetched from the url the internal tree records for the id, and the
// version tells a cached content of another version of the file apart.
struct PlaceholderMark {
  std::int64_t id = 0;  // the platform's id of the file
  std::int64_t size = 0;
  std::uint64_t version = 0;  // versionOf(the url its content is fetched from)

  static std::uint64_t versionOf(const std::string& url) noexcept;  // 64-bit FNV-1a
  static PlaceholderMark of(std::int64_t id, std::int64_t size, const std::string& url) noexcept {
    return {id, size, versionOf(url)};
  }

  friend bool operator==(const PlaceholderMark&, const PlaceholderMark&) = default;
};

// The attribute's name; its value is "<id>:<size>:<version in 16 hex digits>".
inline constexpr const char* kPlaceholderAttribute = "user.tessary";

// Creates (or truncates) the file at `path` as a placeholder of `mark`: mode 0644, `mark.size`
// bytes of hole, the mark, and the modification time `modifiedAtNs` when not 0. Throws
// fs::OsError; a file system without user attributes fails with its ENOTSUP.
void makePlaceholder(const std::string& path, const PlaceholderMark& mark, std::int64_t modifiedAtNs);

// The mark of an open file or of a path (not following a final link); nothing for a file without
// one, for a folder or a missing path. Throws fs::OsError for other failures and for a mark that
// is not one (a mark we cannot read is never taken for content).
std::optional<PlaceholderMark> readPlaceholder(int fd);
std::optional<PlaceholderMark> readPlaceholder(const std::string& path);

// Gives the placeholder open at `fd` (for writing) the bytes of `content` (an open file, read
// from its start), in place: same inode, the modification time it had, then the mark goes. The
// mark goes last, so a process killed half-way leaves a placeholder, never a file of mixed
// bytes that looks complete. Throws fs::OsError.
void fillPlaceholder(int fd, int content);

// Makes the ordinary file open at `fd` (for writing) a placeholder of `mark` in place: the mark
// first, then its blocks are given back (its size and modification time stay). Throws
// fs::OsError; callers make sure the file holds nothing unsent.
void emptyIntoPlaceholder(int fd, const PlaceholderMark& mark);

}  // namespace tessary::sync
