/*
 * Writes, reads, fills and empties placeholders, the sparse files whose extended attribute stands
 * for content held elsewhere. The order of steps carries the meaning: the mark is set before a
 * file loses its bytes and removed only after the bytes are back, so holes are not left looking
 * like content. Filling and emptying work on an open descriptor and keep the inode. They note the
 * modification time first and restore it after the writes that disturb it. Failures surface as
 * fs::OsError carrying errno.
 */
#include "core/sync/ondemand/placeholder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/fs/os_error.hpp"

namespace tessary::sync {

namespace {

// Owns one descriptor and closes it on every way out, thrown errors included. Copying is off
// because two owners would close the same number twice. A negative value is accepted, so the
// result of open() can be wrapped before it is checked.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Gives a bare descriptor a name for error reports; nothing here opens this path.
std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
[[noreturn]] void raise(const char* callee, const std::string& path) { throw fs::OsError(errno, callee, path); }

// The version is zero-padded to 16 digits, which parseMark() relies on: id 7, size 5000 and
// version 0x1f give "7:5000:000000000000001f". The longest possible text is 58 characters, so the
// buffer always holds it.
std::string markText(const PlaceholderMark& mark) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%lld:%lld:%016llx", static_cast<long long>(mark.id),
                                   static_cast<long long>(mark.size), static_cast<unsigned long long>(mark.version));
  return std::string(text, static_cast<std::size_t>(length));
}

std::optional<PlaceholderMark> parseMark(const std::string& text, const std::string& where) {
  PlaceholderMark mark;
  long long id = 0;
  long long size = 0;
  unsigned long long version = 0;
  int consumed = 0;
  // %n must land on the end of the text, so trailing characters are refused. The shortest mark,
  // "1:0:" and 16 digits, has 20 characters, and the colon 17 from the end forces the version to
  // its full width. An id of 0 or below and a negative size are refused too.
  if (std::sscanf(text.c_str(), "%lld:%lld:%16llx%n", &id, &size, &version, &consumed) != 3 ||
      static_cast<std::size_t>(consumed) != text.size() || text.size() < 20 ||
      text.compare(text.size() - 17, 1, ":") != 0 || id <= 0 || size < 0)
    throw fs::OsError(EBADMSG, "readPlaceholder", where);
  mark.id = id;
  mark.size = size;
  mark.version = version;
  return mark;
}

// The attribute read with `get` (fgetxattr or lgetxattr): its size first, then the value, again
// when it grew meanwhile.
template <typename Get>
std::optional<PlaceholderMark> readMark(Get get, const std::string& where) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      // No attribute, no support for attributes, no file or a folder all mean "not a placeholder";
      // any other error must not be mistaken for that.
      if (errno == ENODATA || errno == ENOTSUP || errno == ENOENT || errno == EISDIR) return std::nullopt;
      raise("readPlaceholder", where);
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = get(value.data(), value.size());
    if (read >= 0) {
      value.resize(static_cast<std::size_t>(read));
      return parseMark(value, where);
    }
    // The mark went between the two calls, as when fillPlaceholder() finishes meanwhile. ERANGE
    // means the value outgrew the buffer, so the size is asked again, in three attempts at most.
    if (errno == ENODATA) return std::nullopt;
    if (errno != ERANGE) raise("readPlaceholder", where);
  }
  throw fs::OsError(ERANGE, "readPlaceholder", where);
}

// Splits nanoseconds into seconds and the rest: 1500000000 becomes 1 s and 500000000 ns.
timespec timeOf(std::int64_t ns) { return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)}; }

}  // namespace

// The result is stored in marks on disk, so another hash would make existing marks differ from
// newly computed ones. Bytes are taken as unsigned, since a sign-extended one would alter the high
// bits; the multiplication wraps modulo 2^64.
std::uint64_t PlaceholderMark::versionOf(const std::string& url) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : url) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

void makePlaceholder(const std::string& path, const PlaceholderMark& mark, std::int64_t modifiedAtNs) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) raise("makePlaceholder", path);
  const std::string text = markText(mark);
  // Marked while still empty: a kill before the next step leaves a marked file, not an unmarked
  // hole of the full size.
  if (::fsetxattr(fd.get(), kPlaceholderAttribute, text.data(), text.size(), 0) != 0) raise("makePlaceholder", path);
  if (::ftruncate(fd.get(), mark.size) != 0) raise("makePlaceholder", path);
  if (modifiedAtNs != 0) {
    // Set last because truncating moves the modification time; UTIME_OMIT leaves the access time
    // alone.
    const timespec times[2] = {{0, UTIME_OMIT}, timeOf(modifiedAtNs)};
    if (::futimens(fd.get(), times) != 0) raise("makePlaceholder", path);
  }
}

std::optional<PlaceholderMark> readPlaceholder(int fd) {
  return readMark([fd](char* value, std::size_t size) { return ::fgetxattr(fd, kPlaceholderAttribute, value, size); },
                  fdPath(fd));
}

std::optional<PlaceholderMark> readPlaceholder(const std::string& path) {
  return readMark(
      [&path](char* value, std::size_t size) { return ::lgetxattr(path.c_str(), kPlaceholderAttribute, value, size); },
      path);
}

void fillPlaceholder(int fd, int content) {
  const std::string where = fdPath(fd);
  struct stat before {};
  if (::fstat(fd, &before) != 0) raise("fillPlaceholder", where);
  if (::ftruncate(fd, 0) != 0) raise("fillPlaceholder", where);
  off_t from = 0;
  off_t to = 0;
  for (;;) {
    // Copies up to 1 MiB a round and advances both offsets itself, so the file positions of the
    // two descriptors stay put. The fallback below carries on from the same offsets.
    const ssize_t copied = ::copy_file_range(content, &from, fd, &to, 1 << 20, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) raise("fillPlaceholder", where);
      // Between file systems that cannot copy in the kernel: plain reads and writes.
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const ssize_t got = ::pread(content, buffer.data(), buffer.size(), from);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) raise("fillPlaceholder", where);
        if (got == 0) break;
        // pwrite may take fewer bytes than asked, so the rest of the buffer is offered again until
        // all of it is written.
        for (ssize_t done = 0; done < got;) {
          const ssize_t put = ::pwrite(fd, buffer.data() + done, static_cast<std::size_t>(got - done), to);
          if (put < 0 && errno == EINTR) continue;
          if (put < 0) raise("fillPlaceholder", where);
          done += put;
          to += put;
        }
        from += got;
      }
      break;
    }
    if (copied == 0) break;
  }
  // The bytes must reach the disk before the mark goes, or a crash could leave an unmarked file
  // without them.
  if (::fdatasync(fd) != 0) raise("fillPlaceholder", where);
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  if (::futimens(fd, times) != 0) raise("fillPlaceholder", where);
  if (::fremovexattr(fd, kPlaceholderAttribute) != 0 && errno != ENODATA) raise("fillPlaceholder", where);
}

void emptyIntoPlaceholder(int fd, const PlaceholderMark& mark) {
  const std::string where = fdPath(fd);
  struct stat before {};
  if (::fstat(fd, &before) != 0) raise("emptyIntoPlaceholder", where);
  const std::string text = markText(mark);
  if (::fsetxattr(fd, kPlaceholderAttribute, text.data(), text.size(), 0) != 0) raise("emptyIntoPlaceholder", where);
  if (::fdatasync(fd) != 0) raise("emptyIntoPlaceholder", where);
  // To the end of the last block, which a hole that stops at the size would keep.
  const off_t block = before.st_blksize > 0 ? before.st_blksize : 4096;
  // Rounds the size up to whole blocks: 5000 bytes with 4096-byte blocks give 8192. An empty file
  // gives 0 and skips the punch, which fallocate would refuse for a zero length.
  const off_t span = (before.st_size + block - 1) / block * block;
  if (span > 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, span) != 0) {
    // Without hole punching the bytes go and the size comes back as a hole.
    if (errno != EOPNOTSUPP) raise("emptyIntoPlaceholder", where);
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, before.st_size) != 0) raise("emptyIntoPlaceholder", where);
  }
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  if (::futimens(fd, times) != 0) raise("emptyIntoPlaceholder", where);
}

}  // namespace tessary::sync
