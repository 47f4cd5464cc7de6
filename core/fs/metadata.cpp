/*
 * Reads the attributes of one path and lays them out as an ordered JSON object. The read goes
 * through statx, or through stat where statx cannot be used, and both fill the same neutral
 * struct, so the JSON step does not depend on which call answered. Times become whole milliseconds
 * at the end, with a missing time shown as 0, and a failed read becomes an OsError.
 */
#include "core/fs/metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <limits>

#include "core/fs/os_error.hpp"

namespace tessary::fs {

namespace {

// The type is a number inside the masked bits, not a flag: a symlink's 0120000 contains the
// regular file's 0100000, so types must be compared for equality after masking.
constexpr std::uint32_t type_mask = 0170000;
constexpr std::uint32_t type_directory = 0040000;
constexpr std::uint32_t type_regular = 0100000;
constexpr std::uint32_t type_symlink = 0120000;
constexpr std::uint32_t write_bits = 0222;

// What both statx and its stat fallback give us, in statx's widths.
struct Stat {
  std::optional<std::timespec> accessed, created, modified;
  std::uint32_t mode = 0;
  std::uint64_t size = 0, dev = 0, ino = 0, nlink = 0, rdev = 0, blksize = 0, blocks = 0;
  std::uint32_t uid = 0, gid = 0;
};

std::optional<std::timespec> from_statx(const struct statx& st, unsigned int bit,
                                        const struct statx_timestamp& time) {
  // statx sets a mask bit for each field it filled in; without this test an unsupported birth time
  // would pass for a real time of zero.
  if ((st.stx_mask & bit) == 0) return std::nullopt;
  std::timespec spec{};
  spec.tv_sec = static_cast<std::time_t>(time.tv_sec);
  spec.tv_nsec = static_cast<long>(time.tv_nsec);
  return spec;
}

// Returns 0 or the error number.
int read_stat(const char* path, Stat& out) {
  struct statx st {};
  // Without AT_SYMLINK_NOFOLLOW the call describes a link's target, as the stat fallback does.
  if (::statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) {
    out.accessed = from_statx(st, STATX_ATIME, st.stx_atime);
    out.created = from_statx(st, STATX_BTIME, st.stx_btime);
    out.modified = from_statx(st, STATX_MTIME, st.stx_mtime);
    out.mode = st.stx_mode;
    out.size = st.stx_size;
    out.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    out.ino = st.stx_ino;
    out.nlink = st.stx_nlink;
    out.rdev = makedev(st.stx_rdev_major, st.stx_rdev_minor);
    out.blksize = st.stx_blksize;
    out.blocks = st.stx_blocks;
    out.uid = st.stx_uid;
    out.gid = st.stx_gid;
    return 0;
  }
  // Saved at once, because later calls may overwrite errno.
  const int error = errno;
  // Kernels or sandboxes without statx: stat gives everything but the birth time.
  if (error != ENOSYS && error != EPERM) return error;
  struct stat sb {};
  if (::stat(path, &sb) != 0) return errno;
  out.accessed = sb.st_atim;
  out.created = std::nullopt;
  out.modified = sb.st_mtim;
  out.mode = sb.st_mode;
  out.size = static_cast<std::uint64_t>(sb.st_size);
  out.dev = sb.st_dev;
  out.ino = sb.st_ino;
  out.nlink = sb.st_nlink;
  out.rdev = sb.st_rdev;
  out.blksize = static_cast<std::uint64_t>(sb.st_blksize);
  out.blocks = static_cast<std::uint64_t>(sb.st_blocks);
  out.uid = sb.st_uid;
  out.gid = sb.st_gid;
  return 0;
}

}  // namespace

std::uint64_t system_time_to_ms(std::optional<std::timespec> time) {
  if (!time || time->tv_sec < 0 || time->tv_nsec < 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(time->tv_sec);
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // Leaves room for up to 999 ms, so the sum below cannot wrap; larger times are held at the
  // maximum. In the normal case 1 s and 999,999,999 ns give 1000 + 999 = 1999.
  if (seconds > (largest - 999u) / 1000u) return largest;
  return seconds * 1000u + static_cast<std::uint64_t>(time->tv_nsec) / 1'000'000u;
}

nlohmann::ordered_json metadata(const std::string& path) {
  // A NUL would silently cut the path short and describe another file.
  if (path.find('\0') != std::string::npos) throw OsError(EINVAL, "metadata", path);
  Stat st;
  if (const int error = read_stat(path.c_str(), st); error != 0) {
    throw OsError(error, "metadata", path);
  }
  const std::uint32_t type = st.mode & type_mask;
  nlohmann::ordered_json permissions;
  // True only if owner, group and others all lack write permission: 0444 is read-only, 0644 keeps
  // 0200 and is not. The caller's own rights play no part.
  permissions["readonly"] = (st.mode & write_bits) == 0;
  // The full mode with its type bits, so a regular file with 0644 gives 0100644, which is 33188 in
  // JSON.
  permissions["mode"] = st.mode;

  nlohmann::ordered_json out;
  out["accessedAtMs"] = system_time_to_ms(st.accessed);
  out["createdAtMs"] = system_time_to_ms(st.created);
  out["modifiedAtMs"] = system_time_to_ms(st.modified);
  out["isDir"] = type == type_directory;
  out["isFile"] = type == type_regular;
  out["isSymlink"] = type == type_symlink;
  out["size"] = st.size;
  out["permissions"] = std::move(permissions);
  out["dev"] = st.dev;
  out["ino"] = st.ino;
  out["mode"] = st.mode;
  out["nlink"] = st.nlink;
  out["uid"] = st.uid;
  out["gid"] = st.gid;
  out["rdev"] = st.rdev;
  out["blksize"] = st.blksize;
  out["blocks"] = st.blocks;
  return out;
}

}  // namespace tessary::fs
