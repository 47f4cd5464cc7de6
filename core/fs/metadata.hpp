#pragma once
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tessary::fs {

// Milliseconds since 1970-01-01T00:00:00Z, rounded down. 0 when the time is unavailable, and
// for times before the epoch, which an unsigned count cannot hold.
std::uint64_t system_time_to_ms(std::optional<std::timespec> time);

// The metadata of `path`, following symbolic links, as one flat object with the members
// accessedAtMs, createdAtMs, modifiedAtMs, isDir, isFile, isSymlink, size,
// permissions {readonly, mode}, dev, ino, mode, nlink, uid, gid, rdev, blksize, blocks in this
// order. createdAtMs is 0 where the file system keeps no birth time.
// Throws fs::OsError (a tessary::FileSystemError) with "<strerror text> (os error N)".
nlohmann::ordered_json metadata(const std::string& path);

}  // namespace tessary::fs
